#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/media/audio_capture.h"
#include "platform/media/media_test_support.h"

using namespace platform::media;
using namespace std::chrono_literals;

using mediatest::drain;
using mediatest::Drained;

TEST(PulseAudioCapture, CapturesAToneFromBothEndpoints) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start(/*separateMicrophone=*/true));
  ASSERT_TRUE(server.startMicrophoneTone(1000, 20.0));
  QTemporaryDir dir;
  const QString tone = dir.filePath("tone.wav");
  ASSERT_TRUE(mediatest::writeToneWav(tone, 440, 1.0));

  auto capture = CreatePulseAudioCapture();
  auto microphone = capture->Open(CaptureEndpoint::microphone);
  auto system = capture->Open(CaptureEndpoint::systemSound);
  ASSERT_NE(microphone, nullptr);
  ASSERT_NE(system, nullptr);

  std::thread player([&] { server.play(tone); });
  Drained mic, sys;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((mic.peak < 0.3f || sys.peak < 0.3f) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    drain(*microphone, mic);
    drain(*system, sys);
  }
  player.join();
  EXPECT_GT(mic.peak, 0.3f);
  EXPECT_GT(sys.peak, 0.3f);
  EXPECT_LT(sys.peak, 0.6f);
}

// Packets say where they belong: positions count on without gaps, and capture estimates follow the
// positions at the stream's rate whenever the packets are taken (here in bursts every 60 ms, as by a busy
// thread), and none is in the future. Estimates taken when the packets are taken would spread evenly over the
// 60 ms between bursts; what spreads them here is only the server's delivery, which on a busy machine is often
// a fragment (10 ms) late, so the bound is on the median's distance from the earliest.
TEST(PulseAudioCapture, PacketsCarryTheirPositionAndCaptureTime) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.startTone(440, 20.0));
  auto system = CreatePulseAudioCapture()->Open(CaptureEndpoint::systemSound);
  ASSERT_NE(system, nullptr);
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() * 10;
  };
  std::vector<double> offsets;  // capture estimate minus position, in ms
  uint64_t expected = 0;
  bool first = true;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (offsets.size() < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(60ms);
    uint32_t frames = 0;
    while (system->NextPacketSize(&frames) == 0 && frames > 0) {
      const float* data = nullptr;
      uint32_t count = 0, flags = 0;
      uint64_t position = 0;
      int64_t time = 0;
      ASSERT_EQ(system->GetBuffer(&data, &count, &flags, &position, &time), 0);
      if (!first) {
        EXPECT_EQ(position, expected);
      }
      first = false;
      expected = position + count;
      EXPECT_LE(time, now());
      offsets.push_back(double(time) / 1e4 - double(position) / 48.0);
      system->ReleaseBuffer(count);
    }
  }
  ASSERT_GE(offsets.size(), 50u);
  std::sort(offsets.begin(), offsets.end());
  EXPECT_LT(offsets[offsets.size() / 2] - offsets.front(), 12.0);
}

// Without a microphone the server makes an output's monitor the default source: that is no microphone.
TEST(PulseAudioCapture, AMonitorAsTheDefaultSourceIsNoMicrophone) {
  mediatest::PulseTestServer server;
  ASSERT_TRUE(server.start());  // the default source is the sink's monitor
  auto capture = CreatePulseAudioCapture();
  EXPECT_EQ(capture->Open(CaptureEndpoint::microphone), nullptr);
  EXPECT_NE(capture->Open(CaptureEndpoint::systemSound), nullptr);
}

TEST(PulseAudioCapture, NoServerOrAHungServerGivesNoClient) {
  QTemporaryDir dir;
  const QByteArray previous = qgetenv("PULSE_SERVER");

  qputenv("PULSE_SERVER", ("unix:" + dir.filePath("absent")).toUtf8());
  auto capture = CreatePulseAudioCapture(500ms);
  EXPECT_EQ(capture->Open(CaptureEndpoint::microphone), nullptr);

  // A socket that accepts connections at the kernel level but never speaks.
  const std::string hung = dir.filePath("hung").toStdString();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", hung.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  qputenv("PULSE_SERVER", ("unix:" + hung).c_str());
  EXPECT_EQ(capture->Open(CaptureEndpoint::systemSound), nullptr);  // returns after the connect time-out
  close(fd);
  qputenv("PULSE_SERVER", previous);
}
