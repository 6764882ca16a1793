// lumenvale-edge's mailbox shared fairly: what one client address may hold in bytes and rooms, which refusal
// each full limit gives, how a full store makes room for a newcomer, who may post under a sender id, what
// nobody can take from a participant in a call, how a trusted proxy is recognised and which forwarded address
// counts, and how often one address may read rooms that hold nothing. Clients come from different loopback
// addresses (127.0.x.y).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/edge_process.h"

namespace {

using Json = nlohmann::json;
using testenv::EdgeProcess;

struct Reply {
  int status = 0;
  std::string error;
};

// A client whose connections come from `address`.
class Client {
 public:
  Client(const EdgeProcess& edge, const std::string& address) : http_(edge.host(), edge.port()) {
    http_.set_interface(address);
  }
  Reply post(const std::string& room, size_t bytes) {
    return send(room, {{"type", "WEBRTC_ICE"}, {"pad", std::string(bytes, 'x')}});
  }
  // Posts one signal; through a proxy (this client) on behalf of `forwardedFor` when that is given.
  Reply send(const std::string& room, const Json& signal, const std::string& forwardedFor = "") {
    return send(room, signal, forwardedFor.empty() ? std::vector<std::string>{} : std::vector{forwardedFor});
  }
  // The same with an X-Forwarded-For line for each of `forwardedLines`, in order.
  Reply send(const std::string& room, const Json& signal, const std::vector<std::string>& forwardedLines) {
    httplib::Headers headers;
    for (const auto& line : forwardedLines) headers.emplace("X-Forwarded-For", line);
    auto r = http_.Post("/api/room/" + room, headers, Json{{"signal", signal}}.dump(), "application/json");
    if (!r) return {};
    const auto reply = Json::parse(r->body, nullptr, false);
    return {r->status, reply.is_object() && reply.contains("error") ? reply["error"].get<std::string>() : ""};
  }
  // Posts until refused: the refusal, and how many were stored before it.
  std::pair<Reply, int> fill(const std::string& room, size_t bytes, int most = 1000) {
    for (int stored = 0; stored < most; ++stored) {
      Reply r = post(room, bytes);
      if (r.status != 200) return {r, stored};
    }
    return {{200, ""}, most};
  }
  size_t signalsIn(const std::string& room) { return read(room).size(); }
  Json read(const std::string& room) {
    auto r = http_.Get("/api/room/" + room);
    return r && r->status == 200 ? Json::parse(r->body)["signals"] : Json::array();
  }
  // What a connected studio does: it reads what is new, and posts nothing.
  bool poll(const std::string& room) {
    auto r = http_.Get("/api/room/" + room + "?since=" + std::to_string(kFarFuture));
    return r && r->status == 200;
  }
  static constexpr int64_t kFarFuture = int64_t(1) << 50;

 private:
  httplib::Client http_;
};

TEST(RoomLimits, OneAddressHoldsItsShareAndEachFullLimitSaysSo) {
  // Signals of about 3 KB: an address holds ten, the store forty; an address holds four rooms, the store 12.
  EdgeProcess edge({"--signal-bytes", "4096", "--client-bytes", "32768", "--client-rooms", "4", "--store-bytes",
                    "131072", "--room-bytes", "65536", "--max-rooms", "12"});
  constexpr size_t kBig = 3000;

  {
    SCOPED_TRACE("one address fills its share of bytes: 429");
    Client greedy(edge, "127.0.0.2");
    const auto [refusal, stored] = greedy.fill("GREEDY", kBig);
    EXPECT_EQ(refusal.status, 429);
    EXPECT_EQ(refusal.error, "too many signals from this address");
    EXPECT_EQ(stored, 10);
    EXPECT_EQ(greedy.signalsIn("GREEDY"), 10u);  // what it holds stays
  }
  {
    SCOPED_TRACE("one address fills its share of rooms: 429");
    Client roomy(edge, "127.0.0.3");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(roomy.post("ROOMY" + std::to_string(i), 10).status, 200);
    const Reply refusal = roomy.post("ROOMY5", 10);
    EXPECT_EQ(refusal.status, 429);
    EXPECT_EQ(refusal.error, "too many rooms from this address");
    EXPECT_EQ(roomy.post("ROOMY1", 10).status, 200);  // in a room it holds it goes on
  }
  {
    SCOPED_TRACE("other addresses go on, also in those rooms");
    Client modest(edge, "127.0.0.4");
    EXPECT_EQ(modest.post("GREEDY", 10).status, 200);
    EXPECT_EQ(modest.post("ROOMY5", 10).status, 200);
    EXPECT_EQ(modest.signalsIn("GREEDY"), 11u);
  }
  {
    SCOPED_TRACE("the whole room table is full: 503");
    // Six rooms so far; two more addresses make six more.
    Client a(edge, "127.0.0.5"), b(edge, "127.0.0.6");
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(a.post("A" + std::to_string(i), 10).status, 200);
    for (int i = 1; i <= 2; ++i) ASSERT_EQ(b.post("B" + std::to_string(i), 10).status, 200);
    const Reply refusal = b.post("B3", 10);
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.error, "too many rooms");
  }
  {
    SCOPED_TRACE("the whole store is full: 503");
    Reply refusal;
    // Addresses that each fill one existing room with their share until the store refuses.
    for (int i = 0; i < 6 && refusal.status != 503; ++i) {
      Client filler(edge, "127.0.0." + std::to_string(10 + i));
      refusal = filler.fill("A" + std::to_string(1 + i % 4), kBig).first;
    }
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.error, "mailbox full");
  }
  EXPECT_TRUE(edge.running());
}

Json join(const std::string& sender, int slot, const std::string& name) {
  return {{"type", "PEER_JOIN"},
          {"slotIndex", slot},
          {"participant", {{"name", name}, {"title", ""}, {"contact", ""}}},
          {"cameraOn", true},
          {"id", sender + "_1"},
          {"senderId", sender}};
}

std::vector<std::string> senders(const Json& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) out.push_back(s.value("senderId", ""));
  return out;
}

TEST(RoomLimits, AFullStoreStillTakesANewRoomFromAFreshAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int attackers;
    int rooms;       // each attacker posts in so many rooms of its own...
    int perRoom;     // ...so many signals each, or until refused
    size_t padding;  // bytes of each signal's padding
  };
  const Case cases[] = {
      // Signals of about 3 KB; an address holds ten: 32 addresses hold the whole store.
      {"34 addresses fill the bytes",
       {"--signal-bytes", "4096", "--client-bytes", "32768", "--store-bytes", "1048576"}, 34, 1, 1000, 3000},
      // An address holds four rooms: 150 addresses hold every room.
      {"160 addresses fill the rooms", {"--client-rooms", "4", "--max-rooms", "600"}, 160, 4, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeProcess edge(c.options);
    const auto room = [](int attacker, int r) { return "ATTACK" + std::to_string(attacker) + "_" + std::to_string(r); };
    std::vector<std::unique_ptr<Client>> attackers;
    // Each attacker posts until refused; the status that stopped it.
    const auto fill = [&](int i, int& stored) {
      for (int r = 0; r < c.rooms; ++r) {
        for (int k = 0; k < c.perRoom; ++k) {
          const Reply reply = attackers[size_t(i)]->post(room(i, r), c.padding);
          if (reply.status != 200) return reply.status;
          ++stored;
        }
      }
      return 200;
    };
    int stored = 0, refusedFull = 0;
    for (int i = 0; i < c.attackers; ++i) {
      attackers.push_back(std::make_unique<Client>(edge, "127.0.0." + std::to_string(10 + i)));
      refusedFull += fill(i, stored) == 503;
    }
    size_t held = 0;
    for (int i = 0; i < c.attackers; ++i) {
      for (int r = 0; r < c.rooms; ++r) held += attackers.front()->signalsIn(room(i, r));
    }
    // The store is full: it refused attackers, or it made way for some with what others held.
    EXPECT_TRUE(refusedFull > 0 || held < size_t(stored)) << held << " held of " << stored;

    // A host and its guest, each from an address of its own, meet in a new room.
    Client host(edge, "127.0.0.240"), guest(edge, "127.0.0.241");
    EXPECT_EQ(host.send("REALROOM", join("peer_~host001", 0, "Host")).status, 200);
    EXPECT_EQ(guest.send("REALROOM", join("peer_~guest01", 1, "Guest")).status, 200);
    // The attackers go on filling; the room and both its participants stay.
    for (int i = 0; i < c.attackers; ++i) fill(i, stored);
    EXPECT_EQ(senders(guest.read("REALROOM")), (std::vector<std::string>{"peer_~host001", "peer_~guest01"}));
    EXPECT_EQ(host.send("REALROOM", join("peer_~host001", 0, "Host")).status, 200);
    EXPECT_TRUE(edge.running());
  }
}

TEST(RoomLimits, ASenderIdBelongsToTheAddressThatFirstPostedIt) {
  EdgeProcess edge({"--trusted-proxy", "127.0.0.9"});
  Client guest(edge, "127.0.0.2"), impostor(edge, "127.0.0.3"), proxy(edge, "127.0.0.9");
  const std::string id = "peer_~guest01";
  ASSERT_EQ(guest.send("ROOM", join(id, 1, "Bea Guest")).status, 200);
  const Json before = guest.read("ROOM");

  // Whatever another address posts under the guest's id is refused and changes nothing.
  const Json forged[] = {
      join(id, 1, "IMPOSTOR NAME"),
      {{"type", "PEER_LEAVE"}, {"id", id + "_2"}, {"senderId", id}},
      {{"type", "WEBRTC_OFFER"}, {"cameraOn", true}, {"targetId", "peer_~host001"}, {"slotIndex", 1},
       {"participant", {{"name", "IMPOSTOR NAME"}, {"title", ""}, {"contact", ""}}},
       {"sdp", {{"type", "offer"}, {"sdp", "v=0"}}}, {"id", id + "_3"}, {"senderId", id}},
      {{"type", "CAMERA_STATE"}, {"cameraOn", false}, {"id", id + "_4"}, {"senderId", id}},
  };
  for (const auto& signal : forged) {
    SCOPED_TRACE(signal.at("type").get<std::string>());
    const Reply r = impostor.send("ROOM", signal);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.error, "sender id in use by another client");
  }
  // The proxy's own address is another client than those it forwards.
  EXPECT_EQ(proxy.send("ROOM", forged[1]).status, 403);
  EXPECT_EQ(guest.read("ROOM"), before);
  // The id is the guest's in that room only.
  EXPECT_EQ(impostor.send("OTHER", join(id, 1, "Someone")).status, 200);

  {
    SCOPED_TRACE("behind the trusted proxy, the forwarded address owns the id");
    const Json signal = join("peer_~remote1", 2, "Cai Remote");
    EXPECT_EQ(proxy.send("ROOM", signal, "198.51.100.7").status, 200);
    EXPECT_EQ(proxy.send("ROOM", signal, "198.51.100.8").status, 403);
    EXPECT_EQ(impostor.send("ROOM", signal, "198.51.100.7").status, 403);  // only the proxy's word counts
    EXPECT_EQ(proxy.send("ROOM", signal, "10.1.1.1, 198.51.100.7").status, 200);
  }
  // The guest goes on under its id; once it has left, the id is free.
  EXPECT_EQ(guest.send("ROOM", join(id, 1, "Bea Guest")).status, 200);
  EXPECT_EQ(guest.send("ROOM", forged[1]).status, 200);
  EXPECT_EQ(impostor.send("ROOM", join(id, 3, "Dan Later")).status, 200);
}

// Host and guest of a call announce themselves, then only read the room, as connected studios do.
struct Call {
  Call(const EdgeProcess& edge, const std::string& room)
      : room(room), host(edge, "127.0.0.2"), guest(edge, "127.0.0.3") {
    EXPECT_EQ(host.send(room, join(hostId, 0, "Ann Host")).status, 200);
    EXPECT_EQ(guest.send(room, join(guestId, 1, "Bea Guest")).status, 200);
  }
  void poll() {
    host.poll(room);
    guest.poll(room);
  }
  // Both still announced to a joiner, and nobody else may speak for them; both may.
  void expectIntact(Client& forger) {
    const auto seen = senders(forger.read(room));
    for (const auto& id : {hostId, guestId}) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << id << " is no longer announced";
    }
    const Json forged[] = {
        {{"type", "PEER_LEAVE"}, {"id", guestId + "_9"}, {"senderId", guestId}},
        join(guestId, 1, "IMPOSTOR"),
        join(hostId, 0, "IMPOSTOR"),
    };
    for (const auto& signal : forged) {
      EXPECT_EQ(forger.send(room, signal).status, 403) << signal.dump();
    }
    EXPECT_EQ(host.send(room, join(hostId, 0, "Ann Host")).status, 200);
    EXPECT_EQ(guest.send(room, {{"type", "WEBRTC_ICE"}, {"id", guestId + "_ice"}, {"senderId", guestId}}).status, 200);
  }
  std::string room;
  Client host, guest;
  const std::string hostId = "peer_~host001", guestId = "peer_~guest01";
};

std::string address(int i) { return "127.0.1." + std::to_string(1 + i); }

// Lets `time` pass on the edge's clock while `poll` reads the room every 100 ms, as studios do (more slowly).
void pollFor(std::chrono::milliseconds time, const std::function<void()>& poll) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Addresses that each invent one participant take every other place of the room: the call's two places stay
// theirs, the newcomers beyond the room's places are refused, and only a leave frees a place.
TEST(RoomLimits, ParticipantsInACallKeepTheirPlacesWhenManyAddressesCrowdTheRoom) {
  EdgeProcess edge;
  Call call(edge, "CROWD");
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < 32; ++i) {
    crowd.push_back(std::make_unique<Client>(edge, address(i)));
    const Reply r = crowd.back()->send("CROWD", join("peer_~crowd" + std::to_string(100 + i), 2, "Nobody"));
    if (i < 30) {
      EXPECT_EQ(r.status, 200) << i;
    } else {
      EXPECT_EQ(r.status, 503) << i;
      EXPECT_EQ(r.error, "room full") << i;
    }
  }
  Client forger(edge, "127.0.2.1");
  call.expectIntact(forger);
  EXPECT_EQ(crowd[0]->send("CROWD", join("peer_~crowd100", 3, "Nobody")).status, 200);  // its own place
  // The guest hangs up: its place goes to the next newcomer.
  EXPECT_EQ(call.guest.send("CROWD", {{"type", "PEER_LEAVE"}, {"id", "x"}, {"senderId", call.guestId}}).status, 200);
  EXPECT_EQ(crowd[31]->send("CROWD", join("peer_~crowd131", 2, "Nobody")).status, 200);
  EXPECT_EQ(forger.send("CROWD", join("peer_~forger1", 2, "Nobody")).status, 503);
}

// A participant is present while its address reads the room, whether or not it posts; one whose address
// neither posts nor reads for the presence time is gone, and its id and place are free. (The shortest presence
// time the edge takes: the test lasts about 31 s.)
TEST(RoomLimits, ReadingTheRoomKeepsAParticipantPresentAndSilenceLetsItGo) {
  EdgeProcess edge({"--presence-s", "30", "--room-senders", "4"});
  Call call(edge, "READERS");
  Client silent1(edge, "127.0.1.1"), silent2(edge, "127.0.1.2");
  ASSERT_EQ(silent1.send("READERS", join("peer_~silent1", 2, "Cai")).status, 200);
  ASSERT_EQ(silent2.send("READERS", join("peer_~silent2", 3, "Dan")).status, 200);
  Client forger(edge, "127.0.2.1"), second(edge, "127.0.2.2"), third(edge, "127.0.2.3");
  EXPECT_EQ(forger.send("READERS", join("peer_~silent2", 3, "Eve")).status, 403);
  EXPECT_EQ(forger.send("READERS", join("peer_~forger1", 3, "Eve")).status, 503);
  // Host and guest read for longer than the presence time; the other two are silent.
  pollFor(std::chrono::milliseconds(31000), [&] { call.poll(); });
  call.expectIntact(forger);
  // The silent participants' ids and places are free.
  EXPECT_EQ(forger.send("READERS", join("peer_~silent2", 3, "Eve")).status, 200);
  EXPECT_EQ(second.send("READERS", join("peer_~second1", 2, "Fay")).status, 200);
  EXPECT_EQ(third.send("READERS", join("peer_~third01", 2, "Gus")).status, 503);
}

// Two addresses fill the room's bytes with large announcements answering nobody: the call's own small
// announcements stay, the large ones make way for each other, and the ids stay their owners'.
TEST(RoomLimits, LargeSignalsDoNotPushOutTheAnnouncementsOfThoseInTheRoom) {
  EdgeProcess edge({"--retention-s", "2"});
  Call call(edge, "BYTES");
  Client a(edge, "127.0.1.1"), b(edge, "127.0.1.2"), forger(edge, "127.0.2.1");
  const auto answer = [](const std::string& sender) {
    return Json{{"type", "WEBRTC_ANSWER"}, {"targetId", "peer_~nobody"}, {"slotIndex", 3},
                {"sdp", {{"type", "answer"}, {"sdp", std::string(64000, 'x')}}}, {"id", sender + "_1"},
                {"senderId", sender}};
  };
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a.send("BYTES", answer("peer_~a" + std::to_string(i))).status, 200);
    EXPECT_EQ(b.send("BYTES", answer("peer_~b" + std::to_string(i))).status, 200);
  }
  // Past the retention time every one of them is kept as its sender's latest announcement.
  pollFor(std::chrono::milliseconds(3000), [&] {
    call.poll();
    a.poll("BYTES");
    b.poll("BYTES");
  });
  // One more large signal goes over the room's bytes.
  EXPECT_EQ(a.send("BYTES", {{"type", "WEBRTC_ICE"}, {"pad", std::string(64000, 'x')}, {"senderId", "peer_~a0"}})
                .status,
            200);
  pollFor(std::chrono::milliseconds(1500), [&] { call.poll(); });  // the sweep runs every second
  call.expectIntact(forger);
}

// What a few addresses with the code can do at the default limits, as the README states it: four fill a room's
// free places (a quarter each) and newcomers get 503 "room full"; 157 that keep a participant in 64 rooms each
// fill the room table, and a new room gets 503 "too many rooms".
TEST(RoomLimits, AFewAddressesFillARoomAndTheRoomTableAtTheDefaults) {
  EdgeProcess edge;
  {
    SCOPED_TRACE("four addresses fill a room");
    std::vector<std::unique_ptr<Client>> squatters;
    for (int a = 0; a < 4; ++a) {
      squatters.push_back(std::make_unique<Client>(edge, address(a)));
      for (int p = 0; p < 8; ++p) {
        const std::string id = "peer_~sq" + std::to_string(a) + std::to_string(p);
        ASSERT_EQ(squatters.back()->send("TAKEN", join(id, 1, "Nobody")).status, 200) << id;
      }
    }
    Client guest(edge, "127.0.2.1");
    const Reply r = guest.send("TAKEN", join("peer_~guest01", 1, "Bea Guest"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.error, "room full");
    // A fifth id of one of them takes the place of its own quietest: the room stays full for the guest.
    EXPECT_EQ(squatters[0]->send("TAKEN", join("peer_~sq0more", 1, "Nobody")).status, 200);
    EXPECT_EQ(guest.send("TAKEN", join("peer_~guest01", 1, "Bea Guest")).status, 503);
  }
  {
    SCOPED_TRACE("157 addresses fill the room table");
    std::vector<std::thread> threads;
    std::atomic<int> stored{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int a = t; a < 157; a += 4) {
          Client squatter(edge, "127.0." + std::to_string(10 + a / 200) + "." + std::to_string(1 + a % 200));
          for (int r = 0; r < 64; ++r) {
            const std::string room = "R" + std::to_string(a) + "_" + std::to_string(r);
            stored += squatter.send(room, join("peer_~sq" + std::to_string(a), 1, "Nobody")).status == 200;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored, 10000 - 1);  // one room is the one above
    Client host(edge, "127.0.2.2");
    const Reply r = host.send("NEWROOM", join("peer_~host001", 0, "Ann Host"));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.error, "too many rooms");
  }
}

// Behind a proxy on the same host, the edge listening on every IPv4 and IPv6 address sees the proxy's IPv4
// connections as ::ffff:127.0.0.9: however the proxy's address is written, the forwarded clients are told
// apart, and the ids they own stay theirs.
TEST(RoomLimits, ATrustedProxyIsKnownByItsAddressHoweverWrittenOnADualStackListener) {
  const std::vector<std::string> listeners = {"127.0.0.1:0", "[::]:0"};
  const std::vector<std::string> spellings = {"127.0.0.9", "::ffff:127.0.0.9", "0:0:0:0:0:FFFF:7F00:9",
                                              "::1, 127.0.0.9"};
  for (const auto& listen : listeners) {
    for (const auto& proxyAddress : spellings) {
      SCOPED_TRACE(listen + " behind " + proxyAddress);
      EdgeProcess edge({"--listen", listen, "--trusted-proxy", proxyAddress, "--client-rooms", "2"});
      Client proxy(edge, "127.0.0.9"), direct(edge, "127.0.0.10");
      const std::string guest = "peer_~guest01";
      ASSERT_EQ(proxy.send("ROOM", join(guest, 1, "Bea Guest"), "10.1.1.1").status, 200);
      EXPECT_EQ(proxy.send("ROOM", {{"type", "PEER_LEAVE"}, {"id", "x"}, {"senderId", guest}}, "10.2.2.2").status,
                403);
      EXPECT_EQ(direct.send("ROOM", join(guest, 1, "IMPOSTOR"), "10.1.1.1").status, 403);  // not a proxy
      EXPECT_EQ(proxy.send("ROOM", join(guest, 1, "Bea Guest"), "10.1.1.1").status, 200);
      // Each forwarded client holds rooms on its own.
      EXPECT_EQ(proxy.send("SECOND", join("peer_~a", 1, "A"), "10.1.1.1").status, 200);
      EXPECT_EQ(proxy.send("THIRD", join("peer_~a", 1, "A"), "10.1.1.1").status, 429);
      EXPECT_EQ(proxy.send("THIRD", join("peer_~b", 1, "B"), "10.2.2.2").status, 200);
    }
  }
}

// What the program said and its exit status, started with `options` on a free port.
std::pair<int, std::string> startWith(const std::vector<std::string>& options) {
  std::string command = EdgeProcess::programPath() + " --listen 127.0.0.1:0";
  for (const auto& o : options) command += " '" + o + "'";
  // One that starts is stopped at once: it never answers on its port.
  command = "timeout -s TERM 3 " + command + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return {-1, ""};
  std::string said;
  char buf[512];
  while (const size_t n = fread(buf, 1, sizeof buf, out)) said.append(buf, n);
  return {pclose(out), said};
}

// A value that would leave a protection off stops the program before it serves, saying what it wants: a
// trusted proxy that is no address a connection can come from (behind the proxy every client would share its
// address), and a presence time shorter than clients need between two reads.
TEST(RoomLimits, OptionsThatWouldDisableAProtectionAreRefusedAtStart) {
  struct Case {
    std::vector<std::string> options;
    const char* says;
  };
  const Case cases[] = {
      {{"--trusted-proxy", "localhost"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", "[::1]"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", "127.0.0.1:80"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", "10.0.0.0/8"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", "127.1"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", "fe80::1%lo"}, "--trusted-proxy wants IP addresses"},
      {{"--trusted-proxy", ""}, "an entry is empty"},
      {{"--trusted-proxy=,"}, "an entry is empty"},
      {{"--trusted-proxy", "127.0.0.9,"}, "an entry is empty"},
      {{"--trusted-proxy", "0.0.0.0"}, "\"0.0.0.0\", which no connection comes from"},
      {{"--trusted-proxy", "::"}, "\"::\", which no connection comes from"},
      {{"--trusted-proxy", "127.0.0.9, ::ffff:0.0.0.0"}, "which no connection comes from"},
      {{"--trusted-proxy", "224.0.0.1"}, "which no connection comes from"},
      {{"--trusted-proxy", "255.255.255.255"}, "which no connection comes from"},
      {{"--presence-s", "1"}, "--presence-s must be at least 30, got 1"},
      {{"--presence-s", "29"}, "--presence-s must be at least 30, got 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    const auto [status, said] = startWith(c.options);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("listening"), std::string::npos) << said;
  }
  // The smallest presence time, and the default of no proxy, are taken.
  EXPECT_NO_THROW(EdgeProcess({"--presence-s", "30"}));
  EXPECT_NO_THROW(EdgeProcess({"--trusted-proxy", "127.0.0.9, ::1"}));
}

// Behind the trusted proxy the client is the last entry of X-Forwarded-For, all of its lines read in order as
// one list: a client that writes the owner's address in a line of its own ahead of the proxy's does not pass
// for the owner. An entry with a port names its address; one that is no address is refused and names nobody.
TEST(RoomLimits, TheLastForwardedEntryOfAllLinesNamesTheClient) {
  EdgeProcess edge({"--trusted-proxy", "127.0.0.9"});
  Client proxy(edge, "127.0.0.9");
  const std::string owner = "peer_~owner01";
  ASSERT_EQ(proxy.send("ROOM", join(owner, 0, "Ann Host"), std::vector<std::string>{"10.0.0.1"}).status, 200);
  const Json leave = {{"type", "PEER_LEAVE"}, {"id", owner + "_2"}, {"senderId", owner}};
  for (const auto& lines : std::vector<std::vector<std::string>>{
           {"10.0.0.1", "10.6.6.6"}, {"10.0.0.1, 10.0.0.1", "10.6.6.6"}, {"10.6.6.6", "10.0.0.1, 10.6.6.6"}}) {
    SCOPED_TRACE(lines.front() + " | " + lines.back());
    const Reply r = proxy.send("ROOM", leave, lines);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.error, "sender id in use by another client");
  }
  const Json before = proxy.read("ROOM");

  for (const auto& lines : std::vector<std::vector<std::string>>{
           {"not-an-ip"}, {"unknown"}, {""}, {"10.0.0.1,"}, {"10.0.0.1", ""}, {"10.0.0.1:99999"}, {"10.0.0.1:"},
           {"10.0.0.1:80:80"}, {"[10.0.0.1]:80"}, {"[::1"}, {"[::1]x"}, {"10.0.0.1 10.0.0.2"}, {"_hidden"},
           {"10.0.0.1", "for=10.6.6.6"}}) {
    SCOPED_TRACE(lines.back());
    const Reply r = proxy.send("ROOM", join("peer_~nobody1", 2, "Nobody"), lines);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error, "X-Forwarded-For names no client address");
  }
  EXPECT_EQ(proxy.read("ROOM"), before);  // nothing of theirs was stored

  // The owner, however its address is written, with or without the port the proxy saw.
  for (const auto& lines : std::vector<std::vector<std::string>>{
           {"10.0.0.1:5555"}, {"[::ffff:10.0.0.1]:443"}, {"[::ffff:10.0.0.1]"}, {"10.6.6.6", "10.0.0.1"},
           {"10.6.6.6, 10.0.0.1:80"}, {" 10.0.0.1 "}}) {
    SCOPED_TRACE(lines.back());
    EXPECT_EQ(proxy.send("ROOM", join(owner, 0, "Ann Host"), lines).status, 200);
  }
  EXPECT_EQ(proxy.send("ROOM", leave, std::vector<std::string>{"10.0.0.1:4444"}).status, 200);
}

// Reads of rooms that hold nothing are how room codes are guessed: beyond a minute's worth, one address gets
// them at the steady rate only (429 with Retry-After), while every read of a room that holds something is
// served. Studios and join pages behind one NAT address, reading their fresh rooms before anyone posted there,
// stay far below the rate, and another address is never held up by the prober.
TEST(RoomLimits, GuessingRoomCodesIsRationedWhileClientsReadOnUnhindered) {
  EdgeProcess edge;  // the default: 240 reads of empty rooms a minute
  Call call(edge, "LIVE");
  const auto ask = [&](const char* source, const std::string& path) {
    const int fd = testenv::connectFrom(source, edge.port());
    if (fd < 0) return std::string();
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply = testenv::readToEnd(fd);
    close(fd);
    return reply;
  };
  const auto statusOf = [](const std::string& reply) {
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
  };

  // A prober reads random codes back to back.
  const auto began = std::chrono::steady_clock::now();
  int served = 0;
  std::string refusal;
  for (int i = 0; i < 2000; ++i) {
    const std::string reply = ask("127.0.0.7", "/api/room/GUESS" + std::to_string(i));
    if (statusOf(reply) != 200) {
      refusal = reply;
      break;
    }
    ++served;
  }
  const auto refusedAt = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(refusedAt - began).count();
  EXPECT_GE(served, 240);
  EXPECT_LE(served, 240 + int(4 * seconds) + 1);
  EXPECT_EQ(statusOf(refusal), 429) << refusal.substr(0, 300);
  EXPECT_NE(refusal.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refusal.substr(0, 300);
  EXPECT_NE(refusal.find(R"({"error":"too many reads of empty rooms from this address"})"), std::string::npos);
  // The same address still reads the room that holds something, and the call goes on.
  EXPECT_EQ(statusOf(ask("127.0.0.7", "/api/room/LIVE")), 200);
  EXPECT_EQ(statusOf(ask("127.0.0.7", "/api/room/LIVE?since=0")), 200);
  Client forger(edge, "127.0.2.1");
  call.expectIntact(forger);

  // Behind one NAT address: five studios poll fresh rooms of their own every 1.3 s, and a guest's join page
  // probes a room nobody has posted to yet and polls it, for 15 s; the prober goes on meanwhile.
  int refused = 0, probed = 0, proberServed = 0;
  for (int r = 0; r < 5; ++r) refused += statusOf(ask("127.0.0.8", "/api/room/FRESH" + std::to_string(r))) != 200;
  refused += statusOf(ask("127.0.0.8", "/api/room/EARLY")) != 200;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int tick = 0; std::chrono::steady_clock::now() < until; ++tick) {
    for (int r = 0; r < 5; ++r) {
      refused += statusOf(ask("127.0.0.8", "/api/room/FRESH" + std::to_string(r) + "?since=0")) != 200;
    }
    refused += statusOf(ask("127.0.0.8", "/api/room/EARLY?since=0")) != 200;
    for (int i = 0; i < 20; ++i, ++probed) {
      proberServed += statusOf(ask("127.0.0.7", "/api/room/MORE" + std::to_string(tick * 20 + i))) == 200;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  }
  EXPECT_EQ(refused, 0);
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - refusedAt).count();
  EXPECT_LE(proberServed, int(4 * since) + 1) << "of " << probed << " in " << since << " s";
}

}  // namespace
