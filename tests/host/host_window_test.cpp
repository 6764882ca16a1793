#include <algorithm>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "engine/engine.h"
#include "host/host_window.h"
#include "host/plugin_registrant.h"
#include "host/program_identity.h"
#include "platform/color_scheme.h"
#include "support/fake_window_system.h"
#include "support/test_env.h"

using testsupport::FakeWindowSystem;

namespace {

class FakeColorScheme : public platform::ColorScheme {
 public:
  std::optional<unsigned> value;
  std::optional<unsigned> appsUseLightTheme() override { return value; }
  void watch(std::function<void()>) override {}
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowSystem::setInstance(&windows);
    platform::ColorScheme::setInstance(&scheme);
  }
  void TearDown() override {
    platform::WindowSystem::setInstance(nullptr);
    platform::ColorScheme::setInstance(nullptr);
  }
  engine::Project testProject() const { return engine::Project(qEnvironmentVariable("LV_TEST_DATA").toStdString()); }

  FakeWindowSystem windows;
  FakeColorScheme scheme;
};

}  // namespace

TEST_F(WindowTest, WindowIsScaledOnceByTheMonitorDpi) {
  struct Case {
    int dpi;
    QRect expected;
  };
  for (const Case& c : {Case{96, QRect(10, 10, 1280, 720)}, Case{120, QRect(12, 12, 1600, 900)},
                        Case{144, QRect(15, 15, 1920, 1080)}}) {
    windows.dpi = c.dpi;
    host::Win32Window window;
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
    EXPECT_EQ(windows.last->rect, c.expected) << c.dpi;
  }
}

TEST_F(WindowTest, ClassIsRegisteredOnceAndDroppedWithTheLastWindow) {
  {
    host::Win32Window first;
    host::Win32Window second;
    ASSERT_TRUE(first.OpenWindow(u"a", {0, 0}, {10, 10}));
    ASSERT_TRUE(second.OpenWindow(u"b", {0, 0}, {10, 10}));
    EXPECT_EQ(windows.registrations, 1);
    EXPECT_EQ(host::Win32Window::activeWindowCount, 2);
  }
  EXPECT_EQ(host::Win32Window::activeWindowCount, 0);
  EXPECT_TRUE(windows.classes.empty());
  EXPECT_FALSE(host::WindowClassKeeper::get().registered);
}

TEST_F(WindowTest, TitleBarFollowsTheColourScheme) {
  scheme.value = 0u;
  host::Win32Window window;
  ASSERT_TRUE(window.OpenWindow(u"t", {0, 0}, {10, 10}));
  EXPECT_TRUE(windows.last->dark);
  scheme.value = 1u;
  windows.broadcast({platform::MessageKind::colorizationChanged});
  EXPECT_FALSE(windows.last->dark);
  scheme.value.reset();  // unreadable: nothing changes
  const int calls = windows.last->darkCalls;
  windows.broadcast({platform::MessageKind::colorizationChanged});
  EXPECT_EQ(windows.last->darkCalls, calls);
}

TEST_F(WindowTest, HostWindowShowsOnFirstFrameAndFollowsMessages) {
  host::HostWindow window(testProject());
  ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
  auto* native = windows.last;
  ASSERT_NE(window.controller(), nullptr);
  EXPECT_FALSE(native->visible);  // hidden until the engine has drawn a frame
  EXPECT_EQ(native->child, window.controller()->view());
  ASSERT_TRUE(testenv::waitUntil([&] { return native->visible; }));
  EXPECT_NE(window.controller()->engine()->rootView(), nullptr);

  // Plugins in their fixed order (those not built into this program leave their slot empty), then the
  // recorder channel.
  const std::vector<std::string> fixedOrder = {"CloudDatabasePlugin", "CloudSigninPlugin", "CloudCorePlugin",
                                               "WebrtcPlugin",        "GallerySaverPlugin", "ShareSheetPlugin",
                                               "UrlLauncherPlugin"};
  std::vector<std::string> expected;
  for (const auto& name : fixedOrder) {
    const auto built = host::PluginRegistrarNames();
    if (std::find(built.begin(), built.end(), name) != built.end()) expected.push_back(name);
  }
  EXPECT_EQ(window.controller()->engine()->registrarOrder(), expected);
  EXPECT_EQ(expected.size(), host::PluginRegistrarNames().size());
  for (const char* facility : {"cloud_core", "webrtc", "gallery_saver", "share_sheet", "url_launcher"}) {
    EXPECT_NE(window.controller()->engine()->facility<void>(facility), nullptr) << facility;
  }
  EXPECT_TRUE(window.controller()->engine()->messenger()->hasHandler("lumenvale/mp4"));

  native->rect = QRect(0, 0, 800, 600);
  windows.send(native, {platform::MessageKind::size});
  EXPECT_EQ(native->childRect, QRect(0, 0, 800, 600));
  const int focus = native->focusCount;
  windows.send(native, {platform::MessageKind::activate});
  EXPECT_EQ(native->focusCount, focus + 1);
  windows.send(native, {platform::MessageKind::dpiChanged, QRect(5, 6, 1600, 900)});
  EXPECT_EQ(native->rect, QRect(5, 6, 1600, 900));
}

TEST_F(WindowTest, ClosingPostsExactlyOneQuitAndReleasesTheEngine) {
  {
    host::HostWindow window(testProject());
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
    window.SetExitOnClose(true);
    windows.send(windows.last, {platform::MessageKind::close});
    EXPECT_EQ(windows.quitPosts, 1);
    EXPECT_EQ(window.controller(), nullptr);
    EXPECT_EQ(window.handle(), nullptr);
    EXPECT_TRUE(host::WindowClassKeeper::get().registered);  // the object still counts
  }
  EXPECT_EQ(windows.quitPosts, 1);
  EXPECT_FALSE(host::WindowClassKeeper::get().registered);
}

// The studio's own module, as the bundle carries it: it starts (no cloud configured), shows its first
// frame, and the whole studio is torn down cleanly when the window closes.
TEST_F(WindowTest, TheStudioModuleStartsAndShutsDownWithTheWindow) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("TMPDIR", home.path().toLocal8Bit());
  qputenv("LUMENVALE_CLOUD_API_KEY", "");
  {
    host::HostWindow window(engine::Project(qEnvironmentVariable("LV_BUNDLE_DATA").toStdString()));
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
    window.SetExitOnClose(true);
    auto* native = windows.last;
    ASSERT_TRUE(testenv::waitUntil([&] { return native->visible; }, std::chrono::seconds(20)));
    ASSERT_NE(window.controller()->engine()->rootView(), nullptr);
    testenv::spin(std::chrono::milliseconds(200));  // let the studio settle: settings, camera list
    windows.send(native, {platform::MessageKind::close});
    EXPECT_EQ(windows.quitPosts, 1);
    EXPECT_EQ(window.controller(), nullptr);
  }
  testenv::spin(std::chrono::milliseconds(100));  // nothing left behind fires into freed objects
  qunsetenv("TMPDIR");
}

// The window class carries the program's icon, so the main window shows it on the real window layer (task bars
// and window switchers read it from the window), and the application hands it to every other window (menus,
// dialogs); the desktop file name tells Wayland compositors which entry, and icon, is the program's.
TEST_F(WindowTest, WindowsCarryTheProgramIcon) {
  const QImage picture(testenv::sourceDir() + "/assets/files/lumenvale-icon.png");
  ASSERT_FALSE(picture.isNull());
  const auto samePicture = [&](const QIcon& icon) {
    if (icon.isNull()) return false;
    const QImage shown = icon.pixmap(picture.size()).toImage().convertToFormat(picture.format());
    return shown == picture;
  };
  {
    host::Win32Window window;
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
    EXPECT_TRUE(samePicture(windows.last->icon));
  }
  platform::WindowSystem::setInstance(nullptr);  // the real layer: Qt windows
  {
    host::Win32Window window;
    ASSERT_TRUE(window.OpenWindow(u"Lumenvale", {10, 10}, {640, 360}));
    ASSERT_NE(window.handle()->widget(), nullptr);
    EXPECT_TRUE(samePicture(window.handle()->widget()->windowIcon()));
  }
  host::SetApplicationIdentity();
  EXPECT_TRUE(samePicture(QApplication::windowIcon()));
  QWidget popup(nullptr, Qt::Popup);
  EXPECT_TRUE(samePicture(popup.windowIcon()));
  EXPECT_EQ(QGuiApplication::desktopFileName(), "lumenvale");
}

TEST_F(WindowTest, BrokenDataFolderFailsTheOpenAndStaysHidden) {
  host::HostWindow window(engine::Project("/nonexistent/data"));
  EXPECT_FALSE(window.OpenWindow(u"Lumenvale", {10, 10}, {1280, 720}));
  EXPECT_FALSE(windows.last->visible);
  ASSERT_NE(window.controller(), nullptr);  // kept until the window goes, but without an engine or view
  EXPECT_EQ(window.controller()->engine(), nullptr);
  EXPECT_EQ(window.controller()->view(), nullptr);
  // Messages that reach the hidden window before it goes meet a controller without an engine.
  for (auto kind : {platform::MessageKind::fontChange, platform::MessageKind::size, platform::MessageKind::activate,
                    platform::MessageKind::colorizationChanged}) {
    windows.send(windows.last, {kind});
  }
  EXPECT_FALSE(windows.last->visible);
}
