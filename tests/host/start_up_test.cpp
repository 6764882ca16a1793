// The window's first frame does not wait for the media layer: on a fresh account GStreamer's start-up
// rebuilds its plugin registry, which used to hold the window back. Whatever needs the media layer before it
// is up waits for it. One test per process: GStreamer starts once per process.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <gst/gst.h>

#include "engine/engine.h"
#include "host/host_window.h"
#include "platform/color_scheme.h"
#include "support/fake_window_system.h"
#include "support/test_env.h"
#include "webrtc/webrtc_facility.h"

namespace {

class LightScheme : public platform::ColorScheme {
 public:
  std::optional<unsigned> appsUseLightTheme() override { return 1; }
  void watch(std::function<void()>) override {}
};

}  // namespace

TEST(HostStartUp, TheWindowShowsBeforeGStreamerAndACameraAskedForThenWaitsForIt) {
  // No registry cache: GStreamer's start-up has to rebuild it, so it is still running when the camera is
  // asked for.
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
  testsupport::FakeWindowSystem windows;
  LightScheme scheme;
  platform::WindowSystem::setInstance(&windows);
  platform::ColorScheme::setInstance(&scheme);
  {
    host::HostWindow window(engine::Project(qEnvironmentVariable("LV_TEST_DATA").toStdString()));
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
    auto webrtc = window.controller()->engine()->facility<webrtc::WebrtcFacility>(webrtc::kFacilityName);
    ASSERT_NE(webrtc, nullptr);

    std::optional<bool> gstUpAtShow;
    std::optional<QString> outcome;  // "" once the camera opened, else its error
    std::shared_ptr<webrtc::MediaStream> stream;
    const QVariantMap camera{{"audio", true}, {"video", QVariantMap{{"width", 320}, {"height", 240}}}};
    auto openCamera = [&]() -> QCoro::Task<void> {
      try {
        auto opening = webrtc->getUserMedia(camera);
        stream = co_await std::move(opening);
        outcome = QString();
      } catch (const std::exception& e) {
        outcome = QString::fromUtf8(e.what());
      }
    };
    windows.last->onShow = [&] {
      gstUpAtShow = gst_is_initialized();
      openCamera();  // as a user pressing "Start camera" the moment the window shows
    };

    ASSERT_TRUE(testenv::waitUntil([&] { return windows.last->visible; }, std::chrono::seconds(20)));
    ASSERT_TRUE(gstUpAtShow.has_value());
    EXPECT_FALSE(*gstUpAtShow);

    ASSERT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(outcome->toStdString(), "");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getVideoTracks().size(), 1u);
    EXPECT_EQ(stream->getAudioTracks().size(), 1u);
    EXPECT_TRUE(QDir(cache.path() + "/gstreamer-1.0").exists());  // the registry was rebuilt meanwhile

    for (const auto& track : stream->getTracks()) testenv::runTask(track->stop());
    testenv::runTask(stream->dispose());
  }
  platform::WindowSystem::setInstance(nullptr);
  platform::ColorScheme::setInstance(nullptr);
  qunsetenv("XDG_CACHE_HOME");
}
