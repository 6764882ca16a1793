// The join page in headless Chromium: two browser guests meet in one room through a real lumenvale-edge.
#include <gtest/gtest.h>

#include <regex>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/chromium.h"
#include "support/edge_process.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The first remote peer of the page's call that is connected with video, as a JS expression prefix.
const QString kRemote =
    "(() => { const c = window.lumenvaleJoin.call; if (!c) return null;"
    "  for (const p of c.peers.values()) if (p.connected && p.hasVideo) return p; return null; })()";

// True once the page plays remote video whose picture moves and receives remote sound with energy.
const QString kReceivesMedia = R"((async () => {
  const p = )" + kRemote + R"(;
  if (!p) return false;
  const video = document.querySelector('#tiles figure:not([data-key="self"]) video');
  if (!video || video.videoWidth === 0) return false;
  let frames = 0, energy = 0;
  (await p.connection.getStats()).forEach((s) => {
    if (s.type !== 'inbound-rtp') return;
    if (s.kind === 'video') frames = s.framesDecoded || 0;
    if (s.kind === 'audio') energy = s.totalAudioEnergy || 0;
  });
  return frames > 10 && energy > 0;
})())";

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

QString joinAs(const QString& name, const QString& title) {
  return QString("(() => { document.getElementById('name').value = %1; document.getElementById('title').value = %2;"
                 " document.getElementById('join').click(); return true; })()")
      .arg(QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
           QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
}

QString tileText(const char* part) {
  return QString("Array.from(document.querySelectorAll('#tiles figure:not([data-key=\"self\"]) .%1'))"
                 ".map((e) => e.textContent).join('|')").arg(part);
}

TEST(JoinPage, TwoBrowserGuestsSeeAndHearEachOtherAndLeave) {
  testenv::EdgeProcess edge;
  testenv::Chromium browser;
  const QString base = QString::fromStdString(edge.baseUrl());
  const QString ann = browser.open(base + "/join/duo%20room?guest=ann%40example.com");
  const QString bob = browser.open(base + "/join/DUO%20ROOM?guest=Bob%20Stone");

  // The link gives the room (trimmed, upper-cased) and, when it is no e-mail address or phone number, the name.
  EXPECT_EQ(browser.evaluate(ann, "document.getElementById('room').textContent").toString(), "DUO ROOM");
  EXPECT_EQ(browser.evaluate(ann, "document.getElementById('name').value").toString(), "");
  EXPECT_EQ(browser.evaluate(bob, "document.getElementById('name').value").toString(), "Bob Stone");

  browser.evaluate(ann, joinAs("<b>Ann</b> Lee", "Host & <i>editor</i>"));
  ASSERT_TRUE(browser.waitFor(ann, "window.lumenvaleJoin.call !== null", 20s)) << browser.log(ann).toStdString();
  // Ann is alone at first: her probe finds the room empty and she takes the first guest slot; Bob's probe
  // sees Ann's announcement and takes the next.
  ASSERT_TRUE(browser.waitFor(bob, "true", 1s));
  httplib::Client mailbox(edge.host(), edge.port());
  ASSERT_TRUE(testenv::waitUntil([&] { return mailbox.Get("/api/room/DUO%20ROOM")->body.find("PEER_JOIN") != std::string::npos; }, 10s));
  browser.evaluate(bob, joinAs("Bob Stone", "Guest"));
  ASSERT_TRUE(browser.waitFor(bob, "window.lumenvaleJoin.call !== null", 20s)) << browser.log(bob).toStdString();
  EXPECT_EQ(browser.evaluate(ann, "window.lumenvaleJoin.ownSlot").toInt(), 1);
  EXPECT_EQ(browser.evaluate(bob, "window.lumenvaleJoin.ownSlot").toInt(), 2);

  for (const auto& page : {ann, bob}) {
    EXPECT_TRUE(browser.waitFor(page, kReceivesMedia, 45s)) << browser.log(page).toStdString();
  }
  // Names and titles are shown as text, markup and all.
  EXPECT_TRUE(browser.waitFor(bob, tileText("name") + " === '<b>Ann</b> Lee'", 10s));
  EXPECT_EQ(browser.evaluate(bob, tileText("title")).toString(), "Host & <i>editor</i>");
  EXPECT_EQ(browser.evaluate(bob, "document.querySelectorAll('#tiles b, #tiles i').length").toInt(), 0);
  EXPECT_EQ(browser.evaluate(ann, tileText("name")).toString(), "Bob Stone");
  browser.screenshot(bob, testenv::artefactDir("join_page") + "/two_guests.png");

  // What the pages posted: keys in the protocol's order, sender ids and signal ids of the protocol's form.
  const Json posted = Json::parse(mailbox.Get("/api/room/DUO%20ROOM")->body)["signals"];
  const std::map<std::string, std::vector<std::string>> order = {
      {"PEER_JOIN", {"type", "slotIndex", "participant", "cameraOn", "id", "senderId", "ts"}},
      {"WEBRTC_OFFER", {"type", "cameraOn", "targetId", "slotIndex", "participant", "sdp", "id", "senderId", "ts"}},
      {"WEBRTC_ANSWER", {"type", "cameraOn", "targetId", "slotIndex", "participant", "sdp", "id", "senderId", "ts"}},
      {"WEBRTC_ICE", {"type", "targetId", "slotIndex", "candidate", "id", "senderId", "ts"}},
  };
  std::set<std::string> seen;
  const std::regex senderForm("peer_~[a-z0-9]{7}");
  for (const auto& s : posted) {
    const std::string type = s["type"];
    seen.insert(type);
    ASSERT_TRUE(order.count(type)) << s.dump();
    EXPECT_EQ(keys(s), order.at(type)) << s.dump();
    const std::string sender = s["senderId"];
    EXPECT_TRUE(std::regex_match(sender, senderForm)) << sender;
    EXPECT_TRUE(std::regex_match(std::string(s["id"]), std::regex(sender + "_[0-9]{13}_(0|[1-9][0-9]{0,4})"))) << s["id"];
    if (s.contains("participant")) {
      EXPECT_EQ(keys(s["participant"]), (std::vector<std::string>{"name", "title", "contact"}));
    }
    if (s.contains("sdp")) {
      EXPECT_EQ(keys(s["sdp"]), (std::vector<std::string>{"type", "sdp"}));
    }
    if (s.contains("candidate")) {
      EXPECT_EQ(keys(s["candidate"]), (std::vector<std::string>{"candidate", "sdpMid", "sdpMLineIndex"}));
    }
  }
  EXPECT_TRUE(seen.count("WEBRTC_OFFER") && seen.count("WEBRTC_ANSWER")) << posted.dump().substr(0, 300);
  // The lower sender id offered.
  const std::string annId = browser.evaluate(ann, "window.lumenvaleJoin.call.senderId").toString().toStdString();
  const std::string bobId = browser.evaluate(bob, "window.lumenvaleJoin.call.senderId").toString().toStdString();
  for (const auto& s : posted) {
    if (s["type"] == "WEBRTC_OFFER") {
      EXPECT_EQ(s["senderId"], std::min(annId, bobId));
    }
  }
  EXPECT_TRUE(posted.dump().find(R"("contact":"ann@example.com")") != std::string::npos);

  // Ann's camera off hides her video on Bob's page; on again shows it.
  browser.evaluate(ann, "document.getElementById('camera').click()");
  EXPECT_TRUE(browser.waitFor(bob, "document.querySelector('#tiles figure:not([data-key=\"self\"])').classList.contains('no-video')", 10s));
  browser.evaluate(ann, "document.getElementById('camera').click()");
  EXPECT_TRUE(browser.waitFor(bob, "!document.querySelector('#tiles figure:not([data-key=\"self\"])').classList.contains('no-video')", 10s));

  // Bob leaves: his tile goes from Ann's page and the room holds his leave message.
  browser.evaluate(bob, "document.getElementById('leave').click()");
  EXPECT_TRUE(browser.waitFor(ann, "document.querySelectorAll('#tiles figure').length === 1 && "
                                   "window.lumenvaleJoin.call.peers.size === 0", 15s))
      << browser.log(ann).toStdString();
  EXPECT_NE(mailbox.Get("/api/room/DUO%20ROOM")->body.find(R"("type":"PEER_LEAVE")"), std::string::npos);
}

TEST(JoinPage, ServesOnlyItsOwnFilesUnderAStrictPolicy) {
  testenv::EdgeProcess edge({"--stun-urls", "stun:a.example:3478,\"><script>"});
  httplib::Client c(edge.host(), edge.port());
  auto page = c.Get("/join/ABCD?guest=x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  // The settings' text lands in the page escaped.
  EXPECT_NE(page->body.find(R"(content="stun:a.example:3478,&quot;&gt;&lt;script&gt;")"), std::string::npos);
  EXPECT_EQ(page->body.find("://"), std::string::npos) << "the page names no other address";
  for (const char* file : {"/join-page/join.js", "/join-page/room_call.js", "/join-page/join.css"}) {
    auto r = c.Get(file);
    ASSERT_TRUE(r) << file;
    EXPECT_EQ(r->status, 200) << file;
    EXPECT_EQ(r->body.find("://"), std::string::npos) << file << " names another address";
  }
  EXPECT_EQ(c.Get("/join-page/missing.js")->status, 404);
  EXPECT_EQ(c.Get("/join-page/../edge")->status, 404);
}

}  // namespace
