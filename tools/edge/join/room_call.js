// One call in one room, as a participant of the room protocol: announces itself in the room's mailbox, polls
// the mailbox, and keeps one peer connection per remote participant, offering and answering by sender-id
// order and trading ICE candidates through the mailbox. No DOM here: the page (join.js) owns the screen and
// learns what happens through four callbacks.
//
// Loaded by the join page as a plain script (it defines window.LumenvaleRoom) and by Node for tests
// (module.exports), where the network and the peer connections are handed in.
'use strict';

(function (root) {
  const POLL_MS = 1300;
  const FIRST_ANNOUNCE_MS = 450;
  const ANNOUNCE_MS = 5000;
  const SIGNAL_TIMEOUT_MS = 8000;
  const PROBE_TIMEOUT_MS = 4000;
  const LEAVE_WAIT_MS = 2000;
  const ICE_WAIT_MS = 750;
  const ICE_STEP_MS = 50;
  const OFFLINE_AFTER_MS = 5000;
  const ICE_RETRY_MS = 15000;
  const REOFFER_AFTER_MS = 25000;
  const GLARE_MS = 12000;
  const LOOKBACK_MS = 8000;
  const PROBE_WINDOW_MS = 15000;
  // Peer connections a call keeps at once, connected and pending: a stage has four panels. Anyone can announce
  // in a room, so the bound is what keeps invented participants from costing a connection each.
  const MAX_PEERS = 3;
  const ID_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const idText = (id) => (typeof id === 'string' ? id : JSON.stringify(id));

  // A sender id: "peer_~" and seven characters drawn uniformly (bytes above 251 are drawn again, so every
  // character is equally likely).
  function newSenderId(randomByte) {
    let id = 'peer_~';
    while (id.length < 13) {
      const b = randomByte();
      if (b < 252) id += ID_CHARS[b % ID_CHARS.length];
    }
    return id;
  }

  function cryptoByte() {
    const buf = new Uint8Array(1);
    root.crypto.getRandomValues(buf);
    return buf[0];
  }

  // Sender ids compare character code by character code from the left, a proper prefix first.
  function sortsBefore(a, b) {
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) {
      const d = a.charCodeAt(i) - b.charCodeAt(i);
      if (d !== 0) return d < 0;
    }
    return a.length < b.length;
  }

  // How each field of a signal is read.
  // "ts": a number truncated; missing or null is 0; anything else is unusable (undefined).
  function readTs(sig) {
    const v = sig.ts;
    if (v === undefined || v === null) return 0;
    if (typeof v === 'number' && Number.isFinite(v)) return Math.trunc(v);
    return undefined;
  }
  function readSlot(sig) {
    const v = sig.slotIndex;
    return typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : null;
  }
  // A peer whose connection failed, or did not come up within the re-offer time: it is offered to again (by
  // the lower id) and may make way for another.
  function dueAnotherTry(peer, now) {
    const state = peer.connection.connectionState;
    return state === 'failed' || state === 'closed' || state === 'disconnected' ||
      (!peer.connected && now - peer.createdAt >= REOFFER_AFTER_MS);
  }

  const textOrNull = (v) => (typeof v === 'string' ? v : null);
  function readSdp(v) {
    if (!isObject(v)) throw new Error('the signal has no session description');
    return { type: textOrNull(v.type), sdp: textOrNull(v.sdp) };
  }
  function readCandidate(v) {
    const index = v.sdpMLineIndex;
    return {
      candidate: textOrNull(v.candidate),
      sdpMid: textOrNull(v.sdpMid),
      sdpMLineIndex: typeof index === 'number' && Number.isFinite(index) ? Math.trunc(index) : null,
    };
  }
  // The list of a poll or probe reply; null when the body is not a JSON object.
  function signalsOf(text) {
    let body;
    try {
      body = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!isObject(body)) return null;
    return Array.isArray(body.signals) ? body.signals : [];
  }

  // A request with a total deadline. Resolves {status, text}; rejects on a network error or time-out.
  async function browserRequest(method, url, body, timeoutMs, keepalive) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const init = { method, cache: 'no-store', signal: abort.signal, keepalive: !!keepalive };
      if (body !== null && body !== undefined) {
        init.body = body;
        init.headers = { 'Content-Type': 'application/json' };
      }
      const res = await fetch(url, init);
      return { status: res.status, text: await res.text() };
    } finally {
      clearTimeout(timer);
    }
  }

  const roomPath = (code) => '/api/room/' + encodeURIComponent(code);

  // The free-slot probe: reads the room once and picks the first guest slot (1-3) that nobody announced in
  // the 15 s before the room's newest signal; slot 1 when all are taken or the room cannot be read.
  async function pickFreeSlot(code, ownSenderIds, request) {
    request = request || browserRequest;
    let signals;
    try {
      const res = await request('GET', roomPath(code), null, PROBE_TIMEOUT_MS);
      if (res.status !== 200) return 1;
      signals = signalsOf(res.text);
    } catch (e) {
      return 1;
    }
    if (signals === null) return 1;
    const stamped = [];
    for (const sig of signals) {
      if (!isObject(sig)) return 1;
      const ts = readTs(sig);
      if (ts === undefined) return 1;
      stamped.push([sig, ts]);
    }
    let latest = 0;
    for (const [, ts] of stamped) latest = Math.max(latest, ts);
    const gone = new Set(ownSenderIds);
    for (const [sig] of stamped) if (sig.type === 'PEER_LEAVE') gone.add(sig.senderId);
    const used = new Set();
    for (const [sig, ts] of stamped) {
      const t = sig.type;
      if (t !== 'PEER_JOIN' && t !== 'WEBRTC_OFFER' && t !== 'WEBRTC_ANSWER') continue;
      if (gone.has(sig.senderId) || latest - ts >= PROBE_WINDOW_MS) continue;
      const slot = readSlot(sig);
      if (slot !== null) used.add(slot);
    }
    for (const slot of [1, 2, 3]) if (!used.has(slot)) return slot;
    return 1;
  }

  // Where a participant goes whose slot others announce too. Of all that claim one slot the lowest sender id
  // keeps it; the others, in sender-id order, take the guest slots (1-3) that nobody claims, in increasing
  // order. Contenders that read the same claims so never pick the same slot. claims: every other participant's
  // last announced slot (a Map of sender id -> slot). null: the own slot is kept, or no free slot is left.
  function slotAfterClash(ownSlot, ownId, claims) {
    let ahead = 0;
    const claimed = new Set();
    for (const [sender, slot] of claims) {
      claimed.add(slot);
      if (slot === ownSlot && sender !== ownId && sortsBefore(sender, ownId)) ahead += 1;
    }
    if (ahead === 0) return null;
    const free = [1, 2, 3].filter((slot) => slot !== ownSlot && !claimed.has(slot));
    return ahead <= free.length ? free[ahead - 1] : null;
  }

  class RoomCall {
    // options: roomCode, slotIndex, participant {name, title, contact}, cameraOn, localStream,
    // ignoredSenders (a Set shared with the page), onOnline(v), onInfo(slot, participant, sender),
    // onChanged(), onRemoteStream(sender, slot, stream), defaultIceServers, optionally hasSeat(sender) (the
    // owner shows that sender: it is preferred when the peer table is full) and onSlotClaims(claims) (the
    // slots one poll reply's announcements claim, a Map of sender id -> its last slot there, reported before
    // any of the reply's signals is handled; left out are signals the call drops and senders that hang up
    // further on in the reply); for tests also request, makeConnection(config), randomByte(), now().
    constructor(options) {
      this.roomCode = options.roomCode;
      this.slotIndex = options.slotIndex;
      this.participant = options.participant;
      this.cameraOn = options.cameraOn;
      this.localStream = options.localStream;
      this.ignoredSenders = options.ignoredSenders;
      this.onOnline = options.onOnline;
      this.onInfo = options.onInfo;
      this.onChanged = options.onChanged;
      this.onRemoteStream = options.onRemoteStream;
      this.hasSeat = options.hasSeat || (() => false);
      this.onSlotClaims = options.onSlotClaims || (() => {});
      this.request = options.request || browserRequest;
      this.makeConnection = options.makeConnection || ((config) => new root.RTCPeerConnection(config));
      this.now = options.now || (() => Date.now());
      this.senderId = newSenderId(options.randomByte || cryptoByte);
      this.peers = new Map();
      this.seenIds = new Set();
      this.cameraOffSenders = new Set();
      this.iceServers = (options.defaultIceServers || []).map((e) => Object.assign({}, e));
      this.polling = false;
      this.stopped = false;
      this.iceFetched = false;
      this.iceFetching = false;
      this.lastIceAttempt = 0;
      this.lastContact = this.now();
      this.online = true;
      this.timers = [];
      this.polls = 0;  // poll replies read
      this.lastReplyPoll = -1;  // the poll whose newcomer an announcement last answered
    }

    get roomUri() {
      return roomPath(this.roomCode);
    }

    get hasLiveRemoteVideo() {
      for (const peer of this.peers.values()) if (peer.connected && peer.hasVideo) return true;
      return false;
    }

    get hasPeerDueAnotherTry() {
      const now = this.now();
      for (const peer of this.peers.values()) if (dueAnotherTry(peer, now)) return true;
      return false;
    }

    // The periodic announcement: until some peer sends video, and again whenever a connection needs another
    // try. Two participants that both receive video from others would otherwise never hear of each other again
    // once the connection between them failed, and neither would offer anew.
    announceTick() {
      if (!this.hasLiveRemoteVideo || this.hasPeerDueAnotherTry) this.announce();
    }

    async start() {
      this.pageStartTs = this.now();
      this.lastPollTs = this.pageStartTs - LOOKBACK_MS;
      this.lastContact = this.pageStartTs;
      await this.fetchIceServers();
      if (this.stopped) return;
      this.timers.push(setInterval(() => this.poll(), POLL_MS));
      this.poll();
      this.timers.push(setTimeout(() => this.announce(), FIRST_ANNOUNCE_MS));
      this.timers.push(setInterval(() => this.announceTick(), ANNOUNCE_MS));
    }

    async stop() {
      this.stopped = true;
      for (const t of this.timers) {
        clearInterval(t);
        clearTimeout(t);
      }
      this.timers = [];
      if (this.peers.size > 0) {
        let timer;
        const limit = new Promise((resolve) => { timer = setTimeout(resolve, LEAVE_WAIT_MS); });
        await Promise.race([this.send({ type: 'PEER_LEAVE' }), limit]);
        clearTimeout(timer);
      }
      for (const peer of [...this.peers.values()]) this.close(peer);
      this.peers.clear();
    }

    // The leave message for a page being closed: sent with keepalive, so it outlives the page.
    leaveNow() {
      if (this.stopped || this.peers.size === 0) return;
      this.stopped = true;
      for (const t of this.timers) clearInterval(t);
      this.send({ type: 'PEER_LEAVE' }, true);
    }

    setCameraOn(on) {
      this.cameraOn = on;
      this.send({ type: 'CAMERA_STATE', cameraOn: on });
    }

    setParticipant(participant) {
      this.participant = participant;
      this.announce();
    }

    // Takes another slot in the same call, under the same sender id: announces it at once, and every signal
    // posted from then on carries it. Peers, connected or still connecting, are kept.
    moveToSlot(slot) {
      if (this.stopped || slot === this.slotIndex) return;
      this.slotIndex = slot;
      this.announce();
    }

    announce() {
      return this.send({
        type: 'PEER_JOIN',
        slotIndex: this.slotIndex,
        participant: this.participant,
        cameraOn: this.cameraOn,
      });
    }

    // Posts one signal: its own keys in the order given, then "id" and "senderId". Never rejects.
    send(signal, keepalive) {
      if (this.stopped && signal.type !== 'PEER_LEAVE' && !keepalive) return Promise.resolve();
      const out = Object.assign({}, signal);
      if (out.id === undefined) {
        out.id = this.senderId + '_' + this.now() + '_' + Math.floor(Math.random() * 99999);
      }
      out.senderId = this.senderId;
      this.seenIds.add(out.id);
      return this.request('POST', this.roomUri, JSON.stringify({ signal: out }), SIGNAL_TIMEOUT_MS, keepalive)
        .then(() => undefined, () => undefined);
    }

    setOnline(v) {
      if (v) this.lastContact = this.now();
      if (v !== this.online && !this.stopped) {
        this.online = v;
        this.onOnline(v);
      }
    }

    async fetchIceServers() {
      if (this.iceFetched || this.iceFetching) return;
      this.iceFetching = true;
      this.lastIceAttempt = this.now();
      try {
        const res = await this.request('GET', '/api/ice-servers', null, SIGNAL_TIMEOUT_MS);
        const body = JSON.parse(res.text);
        const list = isObject(body) ? body.iceServers : null;
        if (Array.isArray(list) && list.length > 0 && list.every(isObject)) {
          this.iceServers = list.map((e) => Object.assign({}, e));
          this.iceFetched = true;
        }
      } catch (e) {
        // the current list stays
      } finally {
        this.iceFetching = false;
      }
    }

    async poll() {
      if (this.polling || this.stopped) return;
      this.polling = true;
      try {
        let res;
        try {
          res = await this.request('GET', this.roomUri + '?since=' + this.lastPollTs, null, SIGNAL_TIMEOUT_MS);
        } catch (e) {
          if (this.now() - this.lastContact > OFFLINE_AFTER_MS) this.setOnline(false);
          return;
        }
        this.setOnline(true);
        if (!this.iceFetched && this.now() - this.lastIceAttempt > ICE_RETRY_MS) this.fetchIceServers();
        if (res.status !== 200) return;
        const list = signalsOf(res.text) || [];
        this.polls += 1;
        this.reportClaims(list);
        for (const sig of list) {
          if (!isObject(sig)) continue;
          const ts = readTs(sig);
          if (ts === undefined) continue;
          if (ts > this.lastPollTs) this.lastPollTs = ts;
          try {
            await this.handle(sig, ts);
          } catch (e) {
            if (root.console) root.console.warn('room: a signal could not be handled:', e && e.message);
          }
        }
      } finally {
        this.polling = false;
      }
    }

    // Whether handle() acts on the signal at all: not stopped, from another participant's current call, not
    // too old, not seen before. Marks nothing.
    accepts(sig, ts) {
      const sender = sig.senderId;
      if (this.stopped || typeof sender !== 'string' || sender === '') return false;
      if (sender === this.senderId || this.ignoredSenders.has(sender)) return false;
      if (ts !== 0 && ts < this.pageStartTs - LOOKBACK_MS) return false;
      return sig.id === undefined || !this.seenIds.has(idText(sig.id));
    }

    // The onSlotClaims report of one poll reply.
    reportClaims(list) {
      const claims = new Map();
      for (const sig of list) {
        if (!isObject(sig)) continue;
        const ts = readTs(sig);
        if (ts === undefined || !this.accepts(sig, ts)) continue;
        const slot = readSlot(sig);
        if (sig.type === 'PEER_LEAVE') claims.delete(sig.senderId);
        else if ((sig.type === 'PEER_JOIN' || sig.type === 'WEBRTC_OFFER' || sig.type === 'WEBRTC_ANSWER') &&
                 isObject(sig.participant) && slot !== null) claims.set(sig.senderId, slot);
      }
      if (claims.size > 0) this.onSlotClaims(claims);
    }

    async handle(sig, ts) {
      const sender = sig.senderId;
      if (!this.accepts(sig, ts)) return;
      if (sig.id !== undefined) this.seenIds.add(idText(sig.id));
      const type = sig.type;
      if (type === 'PEER_LEAVE') {
        this.cameraOffSenders.delete(sender);
        const peer = this.peers.get(sender);
        this.peers.delete(sender);
        if (peer) {
          this.close(peer);
          this.onChanged();
        }
        return;
      }
      if (typeof sig.cameraOn === 'boolean') {
        const before = this.cameraOffSenders.has(sender);
        if (sig.cameraOn) this.cameraOffSenders.delete(sender);
        else this.cameraOffSenders.add(sender);
        if (before !== this.cameraOffSenders.has(sender)) this.onChanged();
      }
      const slot = readSlot(sig);
      const announcing = type === 'PEER_JOIN' || type === 'WEBRTC_OFFER' || type === 'WEBRTC_ANSWER';
      if (announcing && isObject(sig.participant) && slot !== null) {
        this.onInfo(slot, Object.assign({}, sig.participant), sender);
      }
      const target = sig.targetId === undefined ? null : sig.targetId;

      if (type === 'PEER_JOIN') {
        const peer = this.peers.get(sender);
        const worthOffering = !peer || dueAnotherTry(peer, this.now());
        if (worthOffering && sortsBefore(this.senderId, sender)) {
          if (!this.makeRoomFor(sender)) return;  // full: offered to on a later announcement
          await this.sendOffer(sender, slot === null ? 1 : slot);
        } else if (worthOffering && this.hasLiveRemoteVideo && this.lastReplyPoll !== this.polls) {
          // The newcomer sorts first and waits for an announcement of ours to offer, but one that receives
          // live video stays silent: answer its announcement with one, or the two would never connect. One
          // such answer per poll serves every newcomer of that poll, and every poll with a newcomer gets one:
          // counted by poll, not by time, since the next poll's newcomer may be read less than a poll interval
          // after the last answer (a poll's signals are handled after whatever came before them).
          this.lastReplyPoll = this.polls;
          this.announce();
        }
        return;
      }

      if (type === 'WEBRTC_OFFER' && (target === null || target === this.senderId)) {
        const mine = this.peers.get(sender);
        if (mine && mine.connection.signalingState === 'have-local-offer' && sortsBefore(this.senderId, sender) &&
            this.now() - mine.offerSentAt < GLARE_MS) {
          return;  // both offered: the lower id keeps its own offer
        }
        if (!this.makeRoomFor(sender)) return;  // full: the offerer tries again after 25 s
        const peer = await this.createPeer(sender, slot === null ? 1 : slot, false);
        await peer.connection.setRemoteDescription(readSdp(sig.sdp));
        peer.remoteDescriptionSet = true;
        await this.attachLocal(peer);
        await this.flushCandidates(peer);
        const answer = await peer.connection.createAnswer();
        await peer.connection.setLocalDescription(answer);
        await this.waitIce(peer);
        await this.send(this.describe('WEBRTC_ANSWER', sender, peer));
        return;
      }

      if (type === 'WEBRTC_ANSWER' && target === this.senderId) {
        const peer = this.peers.get(sender);
        if (peer && peer.connection.signalingState === 'have-local-offer') {
          await peer.connection.setRemoteDescription(readSdp(sig.sdp));
          peer.remoteDescriptionSet = true;
          await this.flushCandidates(peer);
        }
        return;
      }

      if (type === 'WEBRTC_ICE' && target === this.senderId) {
        const peer = this.peers.get(sender);
        if (!peer || !isObject(sig.candidate)) return;
        const candidate = readCandidate(sig.candidate);
        if (peer.remoteDescriptionSet) {
          try {
            await peer.connection.addIceCandidate(candidate);
          } catch (e) {
            // a candidate the connection rejects is skipped
          }
        } else {
          peer.pendingCandidates.push(candidate);
        }
      }
    }

    // An offer or answer carrying this side's local description.
    describe(type, target, peer) {
      const local = peer.connection.localDescription;
      return {
        type,
        cameraOn: this.cameraOn,
        targetId: target,
        slotIndex: this.slotIndex,
        participant: this.participant,
        sdp: { type: local.type, sdp: local.sdp },
      };
    }

    async sendOffer(sender, slot) {
      const peer = await this.createPeer(sender, slot, true);
      peer.offerSentAt = this.now();
      const offer = await peer.connection.createOffer({ offerToReceiveAudio: true, offerToReceiveVideo: true });
      await peer.connection.setLocalDescription(offer);
      await this.waitIce(peer);
      await this.send(this.describe('WEBRTC_OFFER', sender, peer));
    }

    // Makes room in the peer table for a (new or replacing) peer of the sender: peers the re-offer rule
    // gives up (gone, or pending for 25 s) go first, oldest first; then, for a sender the owner shows, a
    // pending peer of one it does not. Connected peers are never dropped. False when the table stays full.
    makeRoomFor(sender) {
      const others = () => this.peers.size - (this.peers.has(sender) ? 1 : 0);
      if (others() < MAX_PEERS) return true;
      const now = this.now();
      const replaceable = (p) => dueAnotherTry(p, now);
      const dropped = [];
      for (const [s, p] of this.peers) {
        if (others() - dropped.length < MAX_PEERS) break;
        if (s !== sender && replaceable(p)) dropped.push(s);
      }
      if (others() - dropped.length >= MAX_PEERS && this.hasSeat(sender)) {
        for (const [s, p] of this.peers) {
          if (s !== sender && !dropped.includes(s) && !p.connected && !this.hasSeat(s)) {
            dropped.push(s);
            break;
          }
        }
      }
      if (others() - dropped.length >= MAX_PEERS) return false;
      for (const s of dropped) {
        const p = this.peers.get(s);
        this.peers.delete(s);
        this.close(p);
      }
      if (dropped.length > 0) this.onChanged();
      return !this.stopped;
    }

    async createPeer(sender, slot, attach) {
      const old = this.peers.get(sender);
      if (old) {
        this.peers.delete(sender);
        this.close(old);
      }
      const connection = await this.makeConnection({ iceServers: this.iceServers, sdpSemantics: 'unified-plan' });
      if (this.stopped) {
        connection.close();
        throw new Error('the call has stopped');
      }
      const peer = {
        sender,
        connection,
        slotIndex: slot,
        connected: false,
        hasVideo: false,
        remoteDescriptionSet: false,
        pendingCandidates: [],
        createdAt: this.now(),
        offerSentAt: 0,
      };
      this.peers.set(sender, peer);
      connection.onconnectionstatechange = () => {
        const state = connection.connectionState;
        peer.connected = state === 'connected';
        if ((state === 'failed' || state === 'closed') && this.peers.get(sender) === peer) {
          this.peers.delete(sender);
          // Heard again, the sender tries anew: the lower id offers on an announcement, the other answers one.
          // Two that both receive video from others are silent, and would never hear of each other again.
          if (state === 'failed' && !this.stopped) this.announce();
        }
        this.onChanged();
      };
      connection.onicecandidate = (event) => {
        const c = event.candidate;
        if (!c || !c.candidate) return;  // the end of gathering is not sent
        this.send({
          type: 'WEBRTC_ICE',
          targetId: sender,
          slotIndex: this.slotIndex,
          candidate: { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex },
        });
      };
      connection.ontrack = (event) => {
        // Every participant sends its tracks in its one stream; a track that belongs to no stream is not used.
        const stream = event.streams && event.streams[0];
        if (!stream) return;
        if (event.track.kind === 'video') peer.hasVideo = true;
        this.onRemoteStream(sender, peer.slotIndex, stream);
        this.onChanged();
      };
      if (attach) await this.attachLocal(peer);
      return peer;
    }

    async attachLocal(peer) {
      const stream = this.localStream;
      for (const track of [...stream.getAudioTracks(), ...stream.getVideoTracks()]) {
        try {
          peer.connection.addTrack(track, stream);
        } catch (e) {
          // a track the connection refuses is left out
        }
      }
    }

    async flushCandidates(peer) {
      while (peer.pendingCandidates.length > 0) {
        const candidate = peer.pendingCandidates.shift();
        try {
          await peer.connection.addIceCandidate(candidate);
        } catch (e) {
          // skipped
        }
      }
    }

    async waitIce(peer) {
      const deadline = this.now() + ICE_WAIT_MS;
      while (peer.connection.iceGatheringState !== 'complete' && this.now() < deadline) await sleep(ICE_STEP_MS);
    }

    close(peer) {
      try {
        peer.connection.close();
      } catch (e) {
        // already closed
      }
    }
  }

  const api = { RoomCall, pickFreeSlot, slotAfterClash, newSenderId, sortsBefore, signalsOf, roomPath, MAX_PEERS };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.LumenvaleRoom = api;
})(typeof window !== 'undefined' ? window : globalThis);
