// The join page's room protocol (tools/edge/join/room_call.js) against a scripted mailbox, a test clock and
// fake peer connections: who offers, glare, the late re-offer, the age filter and repeats, queued ICE
// candidates, the offline and online reports, the leave message, reading poll replies, the slot probe, and
// settling a slot that several participants claim.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const { RoomCall, pickFreeSlot, slotAfterClash } = require(path.join(process.env.LV_SOURCE_DIR || path.join(__dirname, '../../..'),
                                                     'tools/edge/join/room_call.js'));

const LOW = 26;   // random byte giving "0": the id "peer_~0000000" sorts before every other
const HIGH = 25;  // giving "z": "peer_~zzzzzzz" sorts after every other
const OTHER = 'peer_~m000000';
const T0 = 1700000000000;

class FakeConnection {
  constructor(config) {
    this.config = config;
    this.connectionState = 'new';
    this.signalingState = 'stable';
    this.iceGatheringState = 'complete';
    this.localDescription = null;
    this.remoteDescription = null;
    this.candidates = [];
    this.tracks = [];
    this.closed = false;
  }
  async createOffer() { return { type: 'offer', sdp: 'v=0 offer' }; }
  async createAnswer() { return { type: 'answer', sdp: 'v=0 answer' }; }
  async setLocalDescription(d) {
    this.localDescription = d;
    if (d.type === 'offer') this.signalingState = 'have-local-offer';
    else this.signalingState = 'stable';
  }
  async setRemoteDescription(d) {
    if (typeof d.type !== 'string' || typeof d.sdp !== 'string') throw new TypeError('bad description');
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async addIceCandidate(c) { this.candidates.push(c); }
  addTrack(track) { this.tracks.push(track.kind); }
  close() { this.closed = true; this.connectionState = 'closed'; }
  setState(state) {
    this.connectionState = state;
    this.onconnectionstatechange();
  }
}

// A call with a scripted network: posts are recorded, each GET is answered by `reply` (a function of the
// path, returning {status, text} or throwing for a network failure).
function makeCall(idByte, options = {}) {
  const world = {
    now: T0,
    posts: [],
    connections: [],
    reply: () => ({ status: 200, text: '{"signals":[]}' }),
    online: [],
    changed: 0,
    infos: [],
  };
  const call = new RoomCall(Object.assign({
    roomCode: 'ROOM 1',
    slotIndex: 2,
    participant: { name: 'Ann', title: 'Guest', contact: '' },
    cameraOn: true,
    localStream: { getAudioTracks: () => [{ kind: 'audio' }], getVideoTracks: () => [{ kind: 'video' }] },
    ignoredSenders: new Set(['peer_~old0000']),
    onOnline: (v) => world.online.push(v),
    onInfo: (slot, who, sender) => world.infos.push([slot, who.name, sender]),
    onChanged: () => { world.changed += 1; },
    onRemoteStream: () => {},
    request: async (method, url, body) => {
      if (method === 'POST') {
        world.posts.push(JSON.parse(body).signal);
        return { status: 200, text: '{}' };
      }
      return world.reply(url);
    },
    makeConnection: async (config) => {
      const c = new FakeConnection(config);
      world.connections.push(c);
      return c;
    },
    randomByte: () => idByte,
    now: () => world.now,
  }, options));
  // What start() sets, without its timers.
  call.pageStartTs = world.now;
  call.lastPollTs = world.now - 8000;
  call.lastContact = world.now;
  return { call, world };
}

let serial = 0;
function sig(type, fields = {}, sender = OTHER) {
  return Object.assign({ type }, fields, { id: sender + '_' + (++serial), senderId: sender, ts: T0 });
}
const join = (sender = OTHER, slot = 1) =>
  sig('PEER_JOIN', { slotIndex: slot, participant: { name: 'Bo', title: 'T', contact: '' }, cameraOn: true }, sender);
const offerFrom = (sender, target) => sig('WEBRTC_OFFER', {
  cameraOn: true, targetId: target, slotIndex: 1, participant: { name: 'Bo', title: 'T', contact: '' },
  sdp: { type: 'offer', sdp: 'v=0 remote' },
}, sender);
const posted = (world, type) => world.posts.filter((s) => s.type === type);

test('the lower sender id offers, with the keys in protocol order', async () => {
  for (const [idByte, offers] of [[LOW, true], [HIGH, false]]) {
    const { call, world } = makeCall(idByte);
    await call.handle(join(), T0);
    assert.deepStrictEqual(world.infos, [[1, 'Bo', OTHER]]);
    const sent = posted(world, 'WEBRTC_OFFER');
    assert.strictEqual(sent.length, offers ? 1 : 0);
    if (!offers) continue;
    assert.deepStrictEqual(Object.keys(sent[0]),
      ['type', 'cameraOn', 'targetId', 'slotIndex', 'participant', 'sdp', 'id', 'senderId']);
    assert.strictEqual(sent[0].targetId, OTHER);
    assert.strictEqual(sent[0].slotIndex, 2);
    assert.deepStrictEqual(sent[0].sdp, { type: 'offer', sdp: 'v=0 offer' });
    assert.match(sent[0].id, /^peer_~0000000_1700000000000_(0|[1-9]\d{0,4})$/);
    assert.deepStrictEqual(world.connections[0].tracks, ['audio', 'video']);
    assert.deepStrictEqual(world.connections[0].config, { iceServers: [], sdpSemantics: 'unified-plan' });
  }
  const { call, world } = makeCall(LOW);
  await call.announce();
  assert.deepStrictEqual(Object.keys(world.posts[0]), ['type', 'slotIndex', 'participant', 'cameraOn', 'id', 'senderId']);
  assert.deepStrictEqual(Object.keys(world.posts[0].participant), ['name', 'title', 'contact']);
});

test('glare: the lower id keeps its own offer for 12 s; the higher id always answers', async () => {
  {
    const { call, world } = makeCall(LOW);
    await call.handle(join(), T0);  // our offer is pending
    await call.handle(offerFrom(OTHER, call.senderId), T0);
    assert.strictEqual(posted(world, 'WEBRTC_ANSWER').length, 0, 'dropped while our offer is young');
    world.now = T0 + 12000;
    await call.handle(offerFrom(OTHER, call.senderId), T0);
    const answers = posted(world, 'WEBRTC_ANSWER');
    assert.strictEqual(answers.length, 1, 'answered once our offer is 12 s old');
    assert.deepStrictEqual(Object.keys(answers[0]),
      ['type', 'cameraOn', 'targetId', 'slotIndex', 'participant', 'sdp', 'id', 'senderId']);
    assert.ok(world.connections[0].closed, 'the pending peer was replaced');
    assert.strictEqual(call.peers.get(OTHER).connection, world.connections[1]);
  }
  {
    const { call, world } = makeCall(HIGH);
    const low = 'peer_~0000001';
    await call.handle(offerFrom(low, null), T0);  // a missing target counts as addressed to us
    await call.handle(offerFrom(low, 'peer_~someone'), T0);  // addressed to someone else
    assert.strictEqual(posted(world, 'WEBRTC_ANSWER').length, 1);
    assert.strictEqual(posted(world, 'WEBRTC_ANSWER')[0].targetId, low);
  }
});

test('one receiving live video stays silent, but answers the announcement of a newcomer that sorts first', async () => {
  const streams = [];
  const { call, world } = makeCall(HIGH, { onRemoteStream: (sender, slot, stream) => streams.push([sender, stream]) });
  await call.handle(offerFrom(OTHER, call.senderId), T0);
  const c = world.connections[0];
  c.setState('connected');
  // A track that belongs to no stream is not used; the video track of the sender's stream is.
  c.ontrack({ track: { kind: 'audio' }, streams: [] });
  assert.strictEqual(call.hasLiveRemoteVideo, false);
  const stream = { id: 'theirs' };
  c.ontrack({ track: { kind: 'video' }, streams: [stream] });
  assert.deepStrictEqual(streams, [[OTHER, stream]]);
  assert.strictEqual(call.hasLiveRemoteVideo, true);

  const newcomer = 'peer_~0000001';
  await call.handle(join(newcomer, 3), T0);
  assert.strictEqual(posted(world, 'PEER_JOIN').length, 1, 'the newcomer hears of us and can offer');
  assert.strictEqual(posted(world, 'PEER_JOIN')[0].slotIndex, 2);
  // Once connected, neither the newcomer's announcements nor those of the first peer get an answer.
  await call.handle(offerFrom(newcomer, call.senderId), T0);
  world.connections[1].setState('connected');
  await call.handle(join(newcomer, 3), T0);
  await call.handle(join(OTHER), T0);
  assert.strictEqual(posted(world, 'PEER_JOIN').length, 1);

  // Newcomers of later polls get one each, however soon after the last answer they are read (a poll's signals
  // are handled after whatever came before them); two newcomers of one poll share one.
  const reply = (...signals) => () => ({ status: 200, text: JSON.stringify({ signals }) });
  world.now += 400;
  world.reply = reply(join('peer_~0000002', 3));
  await call.poll();
  world.now += 400;
  world.reply = reply(join('peer_~0000003', 3), join('peer_~0000004', 3));
  await call.poll();
  assert.strictEqual(posted(world, 'PEER_JOIN').length, 3);
});

test('one receiving live video announces again while a connection needs another try', async () => {
  const { call, world } = makeCall(LOW);
  await call.handle(offerFrom(OTHER, call.senderId), T0);
  world.connections[0].setState('connected');
  world.connections[0].ontrack({ track: { kind: 'video' }, streams: [{ id: 'theirs' }] });
  const pending = 'peer_~zzzzzzy';  // sorts after us: we offer and wait
  await call.handle(join(pending), T0);
  const joins = () => posted(world, 'PEER_JOIN').length;
  const before = joins();
  call.announceTick();
  assert.strictEqual(joins(), before, 'silent while the new connection is young');
  world.now = T0 + 25000;
  call.announceTick();
  assert.strictEqual(joins(), before + 1, 'still connecting after the re-offer time');
  world.connections[1].setState('connected');
  call.announceTick();
  assert.strictEqual(joins(), before + 1, 'connected at last');
  world.connections[1].setState('failed');
  assert.strictEqual(joins(), before + 2, 'failed: at once');
  call.announceTick();
  assert.strictEqual(joins(), before + 2, 'the failed peer is gone; the others send video');
});

test('a peer still not connected 25 s after it was made is offered to again', async () => {
  const { call, world } = makeCall(LOW);
  await call.handle(join(), T0);
  world.now = T0 + 24999;
  await call.handle(join(), T0);
  assert.strictEqual(posted(world, 'WEBRTC_OFFER').length, 1);
  world.now = T0 + 25000;
  await call.handle(join(), T0);
  assert.strictEqual(posted(world, 'WEBRTC_OFFER').length, 2);
  // A connected peer is left alone; a disconnected one is offered to again.
  world.connections[1].setState('connected');
  await call.handle(join(), T0);
  assert.strictEqual(posted(world, 'WEBRTC_OFFER').length, 2);
  world.connections[1].setState('disconnected');
  await call.handle(join(), T0);
  assert.strictEqual(posted(world, 'WEBRTC_OFFER').length, 3);
});

test('a flood of invented participants costs at most three connections; connected ones stay', async () => {
  const { MAX_PEERS } = require(path.join(process.env.LV_SOURCE_DIR || path.join(__dirname, '../../..'),
                                          'tools/edge/join/room_call.js'));
  const shown = new Set();
  const { call, world } = makeCall(HIGH, { hasSeat: (s) => shown.has(s) });
  // A real guest that sorts first, connected and sending video.
  await call.handle(offerFrom(OTHER, call.senderId), T0);
  const guest = world.connections[0];
  guest.setState('connected');
  guest.ontrack({ track: { kind: 'video' }, streams: [{ id: 'theirs' }] });
  const id = (prefix, i) => prefix + String(i).padStart(3, '0');
  // Invented ids that sort before this call's own "peer_~zzzzzzz": they offer, or wait for an offer.
  for (let i = 0; i < 100; i++) await call.handle(offerFrom(id('peer_~0000', i), call.senderId), T0);
  for (let i = 0; i < 100; i++) await call.handle(join(id('peer_~0001', i)), T0);
  assert.strictEqual(call.peers.size, MAX_PEERS);
  assert.strictEqual(world.connections.length, MAX_PEERS);
  assert.strictEqual(posted(world, 'WEBRTC_ANSWER').length, MAX_PEERS);
  assert.strictEqual(posted(world, 'PEER_JOIN').length, 1, 'one answering announcement for the flood');
  assert.strictEqual(call.peers.get(OTHER).connection, guest);
  assert.strictEqual(guest.closed, false);

  // A participant the page shows takes the place of a pending one it does not show.
  shown.add('peer_~0002000');
  await call.handle(offerFrom('peer_~0002000', call.senderId), T0);
  assert.ok(call.peers.has('peer_~0002000'));
  assert.strictEqual(world.connections[1].closed, true);
  assert.strictEqual(call.peers.size, MAX_PEERS);
  // Pending peers make way for anyone 25 s after they were made.
  await call.handle(offerFrom('peer_~0003000', call.senderId), T0);
  assert.ok(!call.peers.has('peer_~0003000'));
  world.now = T0 + 25000;
  await call.handle(offerFrom('peer_~0003001', call.senderId), T0);
  assert.ok(call.peers.has('peer_~0003001'));
  assert.strictEqual(call.peers.size, MAX_PEERS);
  assert.strictEqual(call.peers.get(OTHER).connected, true);
  assert.strictEqual(world.connections.filter((c) => !c.closed).length, MAX_PEERS);
});

test('old signals, repeats, own and ignored senders are dropped; unstamped ones pass', async () => {
  const cases = [
    ['stamped more than 8 s before the call', Object.assign(join(), { ts: T0 - 8001 }), 0],
    ['stamped 8 s before', Object.assign(join(), { ts: T0 - 8000 }), 1],
    ['unstamped', join(), 1],
    ['from an earlier call of ours', join('peer_~old0000'), 0],
    ['without a sender', Object.assign(join(), { senderId: 7 }), 0],
  ];
  for (const [what, signal, infos] of cases) {
    const { call, world } = makeCall(HIGH);
    await call.handle(signal, signal.ts === undefined ? 0 : signal.ts);
    assert.strictEqual(world.infos.length, infos, what);
  }
  const { call, world } = makeCall(HIGH);
  const once = join();
  await call.handle(once, T0);
  await call.handle(once, T0);
  assert.strictEqual(world.infos.length, 1, 'a repeat is handled once');
  await call.handle(Object.assign(join(), { senderId: call.senderId }), T0);
  assert.strictEqual(world.infos.length, 1, 'our own signals are not handled');
});

test('ICE candidates: dropped without a peer, queued before the remote description, added in order after', async () => {
  const { call, world } = makeCall(HIGH);
  const ice = (n) => sig('WEBRTC_ICE', { targetId: call.senderId, slotIndex: 1,
                                         candidate: { candidate: 'c' + n, sdpMid: '0', sdpMLineIndex: 0.0 } });
  await call.handle(ice(0), T0);
  assert.strictEqual(call.peers.size, 0);
  // A peer that exists but has no remote description yet (made as for an offer) queues what comes.
  await call.createPeer(OTHER, 1, false);
  await call.handle(ice(1), T0);
  await call.handle(ice(2), T0);
  assert.deepStrictEqual(call.peers.get(OTHER).pendingCandidates.map((c) => c.candidate), ['c1', 'c2']);
  await call.handle(offerFrom(OTHER, call.senderId), T0);
  const c = world.connections[world.connections.length - 1];
  assert.deepStrictEqual(c.candidates, []);  // the answer made a new peer: its queue starts empty
  await call.handle(ice(3), T0);
  assert.deepStrictEqual(c.candidates, [{ candidate: 'c3', sdpMid: '0', sdpMLineIndex: 0 }]);

  const { call: offerer, world: w2 } = makeCall(LOW);
  await offerer.handle(join(), T0);
  const pending = (n) => sig('WEBRTC_ICE', { targetId: offerer.senderId, slotIndex: 1,
                                             candidate: { candidate: 'p' + n, sdpMid: null, sdpMLineIndex: 1 } });
  await offerer.handle(pending(1), T0);
  await offerer.handle(pending(2), T0);
  assert.deepStrictEqual(w2.connections[0].candidates, []);
  await offerer.handle(sig('WEBRTC_ANSWER', { cameraOn: true, targetId: offerer.senderId, slotIndex: 1,
                                              participant: { name: 'Bo', title: 'T', contact: '' },
                                              sdp: { type: 'answer', sdp: 'v=0' } }), T0);
  assert.deepStrictEqual(w2.connections[0].candidates.map((x) => x.candidate), ['p1', 'p2']);
});

test('polls: offline once after 5 s without contact, online once on the next reply; bad elements are skipped', async () => {
  const { call, world } = makeCall(HIGH);
  world.reply = () => { throw new Error('down'); };
  await call.poll();
  world.now = T0 + 5001;
  await call.poll();
  await call.poll();
  assert.deepStrictEqual(world.online, [false]);
  world.reply = () => ({ status: 503, text: 'busy' });  // any reply is contact
  await call.poll();
  await call.poll();
  assert.deepStrictEqual(world.online, [false, true]);

  const cursor = call.lastPollTs;
  const good = Object.assign(join(), { ts: T0 + 10 });
  world.reply = (url) => {
    assert.strictEqual(url, '/api/room/ROOM%201?since=' + cursor);
    return { status: 200, text: JSON.stringify({ signals: [5, Object.assign(join(), { ts: 'late' }), Object.assign(join(), { ts: T0 + 99 }), good] }) };
  };
  // The element stamped as text is skipped; the one stamped T0 + 99 moves the cursor and is handled.
  await call.poll();
  assert.strictEqual(call.lastPollTs, T0 + 99);
  assert.strictEqual(world.infos.length, 2);
  for (const text of ['[]', 'null', '<html>', '{"signals":null}', '{}']) {
    world.reply = () => ({ status: 200, text });
    await call.poll();
  }
  assert.strictEqual(world.infos.length, 2);
});

test('stopping posts the leave message only when there are peers; nothing is sent after', async () => {
  {
    const { call, world } = makeCall(LOW);
    await call.stop();
    assert.strictEqual(world.posts.length, 0);
  }
  const { call, world } = makeCall(LOW);
  await call.handle(join(), T0);
  await call.stop();
  assert.deepStrictEqual(Object.keys(posted(world, 'PEER_LEAVE')[0]), ['type', 'id', 'senderId']);
  assert.ok(world.connections[0].closed);
  await call.announce();
  call.setCameraOn(false);
  assert.strictEqual(world.posts.length, 2, 'offer and leave only');
});

test('a leave removes the peer; camera states count from any signal that carries one', async () => {
  const { call, world } = makeCall(LOW);
  await call.handle(join(), T0);
  await call.handle(sig('CAMERA_STATE', { cameraOn: false }), T0);
  assert.ok(call.cameraOffSenders.has(OTHER));
  await call.handle(Object.assign(offerFrom(OTHER, 'peer_~someone'), { cameraOn: true }), T0);
  assert.ok(!call.cameraOffSenders.has(OTHER));
  const before = world.changed;
  await call.handle(sig('PEER_LEAVE'), T0);
  assert.strictEqual(call.peers.size, 0);
  assert.ok(world.connections[0].closed);
  assert.strictEqual(world.changed, before + 1);
});

test('the slot probe picks the first guest slot nobody holds', async () => {
  const s = (type, sender, slot, ts) => ({ type, senderId: sender, slotIndex: slot, ts });
  const cases = [
    ['1 and 2 taken, 3 left', [s('PEER_JOIN', 'a', 1, 10000), s('PEER_JOIN', 'b', 2, 11000),
                               s('PEER_JOIN', 'c', 3, 12000), s('PEER_LEAVE', 'c', null, 13000)], 3],
    ['all claimed', [s('PEER_JOIN', 'a', 1, 1), s('WEBRTC_OFFER', 'b', 2, 2), s('WEBRTC_ANSWER', 'c', 3, 3)], 1],
    ['15 s before the newest is over', [s('PEER_JOIN', 'a', 3, 5000), s('PEER_JOIN', 'b', 1, 20000),
                                        s('PEER_JOIN', 'c', 2, 5001)], 3],
    ['our own ids and other types do not count', [s('PEER_JOIN', 'a', 1, 1), s('PEER_JOIN', 'mine', 2, 1),
                                                   s('CAMERA_STATE', 'b', 2, 1)], 2],
    ['a slot as text is no slot; 2.0 is 2', [s('PEER_JOIN', 'a', 2.0, 1), s('PEER_JOIN', 'b', '1', 1)], 1],
    ['a bad element spoils the probe', [s('PEER_JOIN', 'a', 1, 1), 'x'], 1],
    ['so does a stamp as text', [s('PEER_JOIN', 'a', 1, '1')], 1],
  ];
  for (const [what, list, slot] of cases) {
    const request = async (method, url) => {
      assert.strictEqual(url, '/api/room/ROOM%201');
      return { status: 200, text: JSON.stringify({ signals: list }) };
    };
    assert.strictEqual(await pickFreeSlot('ROOM 1', ['mine'], request), slot, what);
  }
  for (const reply of [{ status: 404, text: '{"signals":[]}' }, { status: 200, text: '<html>' }]) {
    assert.strictEqual(await pickFreeSlot('R', [], async () => reply), 1);
  }
  assert.strictEqual(await pickFreeSlot('R', [], async () => { throw new Error('timed out'); }), 1);
});

test('a contested slot: the lowest id keeps it, the others take the free guest slots in id order', () => {
  const a = 'peer_~a000000';
  const b = 'peer_~b000000';
  const c = 'peer_~c000000';
  const host = 'peer_~h000000';
  const cases = [
    // [what, own slot, own id, the others' claims, where the own side goes]
    ['the lowest of three keeps slot 1', 1, a, [[b, 1], [c, 1], [host, 0]], null],
    ['the second lowest takes the first free slot', 1, b, [[a, 1], [c, 1], [host, 0]], 2],
    ['the third lowest the second', 1, c, [[a, 1], [b, 1], [host, 0]], 3],
    ['a slot another guest holds is skipped', 1, b, [[a, 1], [c, 2], [host, 0]], 3],
    ['no free slot: one stays', 1, c, [[a, 1], [b, 2], ['peer_~d000000', 3]], null],
    ['more contenders first than free slots', 2, c, [[a, 2], [b, 2], ['peer_~0000000', 3]], null],
    ['one that sorts after does not move anyone', 2, a, [[c, 2]], null],
    ['slot 0 is never taken by a move', 0, c, [[a, 0], [b, 1]], 2],
  ];
  for (const [what, ownSlot, ownId, claims, expected] of cases) {
    assert.strictEqual(slotAfterClash(ownSlot, ownId, new Map(claims)), expected, what);
  }
  // Three guests that read one another's claims of slot 1 end in three different slots, in one step.
  const ids = [c, a, b];
  const chosen = ids.map((id) => {
    const others = new Map(ids.filter((o) => o !== id).map((o) => [o, 1]));
    const next = slotAfterClash(1, id, others);
    return next === null ? 1 : next;
  });
  assert.deepStrictEqual(chosen, [3, 1, 2]);
});

test('the claims of a poll reply are reported before its signals are handled', async () => {
  const reports = [];
  const { call, world } = makeCall(HIGH, {
    onSlotClaims: (claims) => reports.push([[...claims], world.infos.length]),
  });
  const leaver = 'peer_~l000000';
  const before = join('peer_~b000000', 1);
  await call.handle(before, T0);  // handled in an earlier poll: not a claim of this reply
  const list = [
    join(OTHER, 1), join('peer_~a000000', 3), before, join(leaver, 2), sig('PEER_LEAVE', {}, leaver),
    join(call.senderId, 1), join('peer_~old0000', 1), Object.assign(join('peer_~c000000', 2), { ts: T0 - 9000 }),
    sig('WEBRTC_ICE', { targetId: call.senderId, slotIndex: 3, candidate: { candidate: 'c' } }, 'peer_~i000000'),
    join(OTHER, 2),
  ];
  world.reply = () => ({ status: 200, text: JSON.stringify({ signals: list }) });
  world.infos.length = 0;
  await call.poll();
  assert.deepStrictEqual(reports, [[[[OTHER, 2], ['peer_~a000000', 3]], 0]],
    'each sender\'s last slot, none handled yet; own, ignored, old, seen, leaving senders and other types left out');
  assert.deepStrictEqual(world.infos.map((i) => i[2]), [OTHER, 'peer_~a000000', leaver, OTHER]);
});

test('moving to another slot keeps the call, its sender id and its peers, and announces the slot', async () => {
  const { call, world } = makeCall(HIGH);
  const id = call.senderId;
  await call.handle(offerFrom('peer_~0000001', id), T0);
  const peer = call.peers.get('peer_~0000001');
  call.moveToSlot(3);
  call.moveToSlot(3);
  assert.strictEqual(call.senderId, id);
  assert.strictEqual(call.peers.get('peer_~0000001'), peer);
  assert.ok(!peer.connection.closed);
  assert.deepStrictEqual(posted(world, 'PEER_JOIN').map((s) => [s.slotIndex, s.senderId]), [[3, id]], 'announced once');
  assert.strictEqual(posted(world, 'PEER_LEAVE').length, 0);
  await call.handle(offerFrom('peer_~0000002', id), T0);
  assert.strictEqual(posted(world, 'WEBRTC_ANSWER').pop().slotIndex, 3, 'later signals carry the new slot');
  await call.stop();
  call.moveToSlot(1);
  assert.strictEqual(posted(world, 'PEER_JOIN').length, 1, 'a stopped call announces nothing');
});
