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
  ASSERT_TRUE(server.start());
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
