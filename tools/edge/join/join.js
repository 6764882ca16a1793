// The join page: a guest opens an invite link (/join/<room code>?guest=<contact>), gives a name and a title,
// and joins the room with camera and microphone. This file owns the screen and the guest's place in the room
// (its slot, who sits where, moving on a slot conflict); room_call.js speaks the protocol.
//
// Everything shown from the room (names, titles, the code) is set as text, never as markup.
'use strict';

(function () {
  const { RoomCall, pickFreeSlot, slotAfterClash, sortsBefore } = window.LumenvaleRoom;
  const $ = (id) => document.getElementById(id);

  const page = {
    code: '',
    contact: '',
    localStream: null,
    cameraOn: false,
    ownSlot: 1,
    call: null,
    generation: 0,
    ownSenderIds: new Set(),
    peerSlots: new Map(),
    peerInfo: new Map(),
    streams: new Map(),
    offline: false,
    joining: false,
  };
  // Read-only view of the page's state for diagnostics and tests.
  window.lumenvaleJoin = {
    get call() { return page.call; },
    get ownSlot() { return page.ownSlot; },
    get offline() { return page.offline; },
    get roomCode() { return page.code; },
  };

  function defaultStunUrls() {
    const meta = document.querySelector('meta[name="lumenvale-stun"]');
    const text = meta ? meta.getAttribute('content') : '';
    const urls = text.split(',').map((s) => s.trim()).filter((s) => s.length > 0);
    return urls.length > 0 ? [{ urls }] : [];
  }

  function readLink() {
    const parts = location.pathname.split('/');
    let raw = parts.length >= 3 && parts[1] === 'join' ? parts.slice(2).join('/') : '';
    try {
      raw = decodeURIComponent(raw);
    } catch (e) {
      raw = '';
    }
    page.code = raw.trim().toUpperCase();
    page.contact = (new URLSearchParams(location.search).get('guest') || '').trim();
  }

  // The invited contact is an e-mail address or a phone number; anything else is taken to be a name.
  function nameFromContact(contact) {
    if (contact === '' || contact.includes('@') || /^[+\d][\d\s().\-]*$/.test(contact)) return '';
    return contact;
  }

  function participant() {
    return { name: $('name').value.trim(), title: $('title').value.trim(), contact: page.contact };
  }

  function setStatus(text) {
    $('status').textContent = text;
  }

  // ---- the call ------------------------------------------------------------------------------------

  async function stopCall() {
    page.peerSlots.clear();
    page.peerInfo.clear();
    page.streams.clear();
    page.generation += 1;
    const old = page.call;
    page.call = null;
    page.offline = false;
    render();
    if (old) await old.stop();
  }

  async function startCall() {
    if (!page.localStream) return;
    const stopping = stopCall();
    const generation = page.generation;
    const stream = page.localStream;
    await stopping;
    if (generation !== page.generation || stream !== page.localStream) return;
    const call = new RoomCall({
      roomCode: page.code,
      slotIndex: page.ownSlot,
      participant: participant(),
      cameraOn: page.cameraOn,
      localStream: stream,
      ignoredSenders: page.ownSenderIds,
      defaultIceServers: defaultStunUrls(),
      onOnline: (v) => {
        if (page.call !== call) return;
        page.offline = !v;
        render();
      },
      onInfo: (slot, who, sender) => {
        if (page.call !== call || slot < 0 || slot > 3) return;
        page.peerSlots.set(sender, slot);
        if (slot === page.ownSlot) {
          // One that sorts after this page moves, and its identity in this slot is not kept; one that sorts
          // first keeps the slot and this page moves.
          if (!sortsBefore(sender, call.senderId)) return;
          page.peerInfo.set(sender, { name: who.name, title: who.title });
          giveUpSlotIfTaken();
          return;
        }
        page.peerInfo.set(sender, { name: who.name, title: who.title });
        render();
      },
      onSlotClaims: (claims) => {
        if (page.call !== call) return;
        for (const [sender, slot] of claims) if (slot >= 0 && slot <= 3) page.peerSlots.set(sender, slot);
        giveUpSlotIfTaken();
      },
      onChanged: () => {
        if (page.call !== call) return;
        giveUpSlotIfTaken();
        render();
      },
      onRemoteStream: (sender, slot, remote) => {
        if (page.call !== call) return;
        // One stream per participant holds every track it sends, whichever stream each arrived with.
        let combined = page.streams.get(sender);
        if (!combined) {
          combined = new MediaStream();
          page.streams.set(sender, combined);
        }
        for (const track of remote.getTracks()) {
          if (!combined.getTrackById(track.id)) combined.addTrack(track);
        }
        render();
      },
    });
    page.ownSenderIds.add(call.senderId);
    page.call = call;
    render();
    await call.start();
  }

  // Participants in one slot: the lowest sender id keeps it, the others move (slotAfterClash) as soon as the
  // claim is read, within the running call: it announces the new slot under the same sender id, so no
  // connection, made or under way, starts again.
  function giveUpSlotIfTaken() {
    const call = page.call;
    if (!call) return;
    const claims = new Map();
    for (const [sender, slot] of page.peerSlots) if (!page.ownSenderIds.has(sender)) claims.set(sender, slot);
    const next = slotAfterClash(page.ownSlot, call.senderId, claims);
    if (next === null) return;
    page.ownSlot = next;
    call.moveToSlot(next);
    render();
  }

  // ---- joining and leaving ----------------------------------------------------------------------------

  async function openMedia() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      throw new Error('This browser cannot use a camera here. Open the link over https or on this computer.');
    }
    try {
      return await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    } catch (e) {
      try {
        return await navigator.mediaDevices.getUserMedia({ audio: true });  // no camera: join with sound only
      } catch (e2) {
        throw new Error('Camera and microphone are not available: ' + (e.message || e.name));
      }
    }
  }

  async function join() {
    if (page.joining || page.call) return;
    page.joining = true;
    $('join').disabled = true;
    setStatus('Starting camera and microphone…');
    try {
      if (!page.localStream) {
        page.localStream = await openMedia();
        const video = page.localStream.getVideoTracks()[0];
        page.cameraOn = !!video && video.enabled;
      }
      setStatus('Finding a seat…');
      page.ownSlot = await pickFreeSlot(page.code, page.ownSenderIds);
      await startCall();
      setStatus('');
      document.body.classList.add('in-call');
    } catch (e) {
      setStatus(e.message || String(e));
      $('join').disabled = false;
    } finally {
      page.joining = false;
    }
  }

  async function leave() {
    $('leave').disabled = true;
    await stopCall();
    if (page.localStream) for (const t of page.localStream.getTracks()) t.stop();
    page.localStream = null;
    document.body.classList.remove('in-call');
    $('join').disabled = false;
    $('join').textContent = 'Join again';
    $('leave').disabled = false;
    setStatus('You left the room.');
    render();
  }

  function toggleCamera() {
    const video = page.localStream && page.localStream.getVideoTracks()[0];
    if (!video) return;
    page.cameraOn = !page.cameraOn;
    video.enabled = page.cameraOn;
    if (page.call) page.call.setCameraOn(page.cameraOn);
    render();
  }

  function identityChanged() {
    if (page.call) page.call.setParticipant(participant());
    render();
  }

  // ---- the screen -----------------------------------------------------------------------------------

  function initials(name) {
    const words = name.trim().split(/\s+/).filter((w) => w.length > 0);
    if (words.length === 0) return '?';
    const first = words[0][0];
    const last = words.length > 1 ? words[words.length - 1][0] : '';
    return (first + last).toUpperCase();
  }

  // One tile: a video with the person's name and title below it, all as text.
  function makeTile(key) {
    const tile = document.createElement('figure');
    tile.className = 'tile';
    tile.dataset.key = key;
    const video = document.createElement('video');
    video.autoplay = true;
    video.playsInline = true;
    const avatar = document.createElement('div');
    avatar.className = 'avatar';
    const caption = document.createElement('figcaption');
    const name = document.createElement('span');
    name.className = 'name';
    const title = document.createElement('span');
    title.className = 'title';
    caption.append(name, title);
    tile.append(video, avatar, caption);
    return tile;
  }

  function fillTile(tile, { stream, muted, mirrored, showVideo, name, title, note }) {
    const video = tile.querySelector('video');
    video.muted = muted;
    tile.classList.toggle('mirrored', mirrored);
    tile.classList.toggle('no-video', !showVideo);
    if (video.srcObject !== stream) {
      video.srcObject = stream;
      if (stream) video.play().catch(() => {});
    }
    tile.querySelector('.avatar').textContent = initials(name);
    tile.querySelector('.name').textContent = name;
    tile.querySelector('.title').textContent = note ? note : title;
  }

  function render() {
    const grid = $('tiles');
    const wanted = [];
    if (page.localStream) {
      const me = participant();
      wanted.push(['self', {
        stream: page.localStream, muted: true, mirrored: true,
        showVideo: page.cameraOn, name: me.name || 'You', title: me.title, note: '',
      }]);
    }
    const call = page.call;
    if (call) {
      const ordered = [...call.peers.values()].sort((a, b) => (page.peerSlots.get(a.sender) ?? a.slotIndex) -
                                                          (page.peerSlots.get(b.sender) ?? b.slotIndex));
      for (const peer of ordered) {
        const stream = page.streams.get(peer.sender);
        if (!stream) continue;
        const info = page.peerInfo.get(peer.sender) || {};
        const slot = page.peerSlots.get(peer.sender) ?? peer.slotIndex;
        const fallback = slot === 0 ? 'Host' : 'Guest ' + (slot + 1);
        const name = typeof info.name === 'string' && info.name.trim() !== '' ? info.name : fallback;
        const title = typeof info.title === 'string' ? info.title : '';
        wanted.push([peer.sender, {
          stream, muted: false, mirrored: false,
          showVideo: peer.hasVideo && !call.cameraOffSenders.has(peer.sender),
          name, title, note: peer.connected ? '' : 'Connecting…',
        }]);
      }
    }
    const existing = new Map([...grid.children].map((el) => [el.dataset.key, el]));
    for (const [key, el] of existing) if (!wanted.some(([k]) => k === key)) el.remove();
    wanted.forEach(([key, state], index) => {
      let tile = existing.get(key);
      if (!tile) tile = makeTile(key);
      if (grid.children[index] !== tile) grid.insertBefore(tile, grid.children[index] || null);
      fillTile(tile, state);
    });
    grid.dataset.count = String(wanted.length);

    const others = wanted.length - (page.localStream ? 1 : 0);
    $('waiting').hidden = !call || others > 0;
    $('offline').hidden = !page.offline;
    $('camera').textContent = page.cameraOn ? 'Turn camera off' : 'Turn camera on';
    $('camera').disabled = !(page.localStream && page.localStream.getVideoTracks().length > 0);
  }

  // ---- start ------------------------------------------------------------------------------------------

  function init() {
    readLink();
    document.title = page.code ? 'Join ' + page.code + ' · Lumenvale' : 'Lumenvale';
    $('room').textContent = page.code;
    $('name').value = nameFromContact(page.contact);
    if (page.code.length < 4) {
      $('join').disabled = true;
      setStatus('This invite link has no room code. Ask the host for a new link.');
    }
    $('join-form').addEventListener('submit', (e) => {
      e.preventDefault();
      join();
    });
    $('leave').addEventListener('click', leave);
    $('camera').addEventListener('click', toggleCamera);
    $('name').addEventListener('change', identityChanged);
    $('title').addEventListener('change', identityChanged);
    window.addEventListener('pagehide', () => {
      if (page.call) page.call.leaveNow();
    });
    render();
  }

  init();
})();
