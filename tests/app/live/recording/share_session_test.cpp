// Share of a saved recording on the desktop, against a private session bus that this binary starts (the
// first use of the session bus in the process must find it, hence a binary of its own): the file manager
// is asked to show the saved copy; with no file manager and no opener (the offscreen platform has none) the
// user is told so and the path is on the clipboard.
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/test_env.h"

namespace app {
namespace {

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");

// A session bus of our own, without the desktop's activatable services.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const QString config = dir_.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    daemon_.start(QStringLiteral("dbus-daemon"), {"--config-file=" + config, "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(10000)) return;
    QByteArray line;
    testenv::finishesWithin(std::chrono::seconds(20), "starting dbus-daemon", [&] {
      while (!line.contains('\n') && daemon_.waitForReadyRead(10000)) line += daemon_.readAllStandardOutput();
    });
    address_ = QString::fromUtf8(line).trimmed();
  }
  ~PrivateSessionBus() {
    daemon_.terminate();
    daemon_.waitForFinished(10000);
  }
  const QString& address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// The desktop's file manager as far as ShowItems goes: it records the URIs it is asked to show.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kFileManager || message.member() != QLatin1String("ShowItems")) return false;
    shown.push_back(message.arguments().value(0).toStringList());
    connection.send(message.createReply());
    return true;
  }
  std::vector<QStringList> shown;
};

// The fake file manager on a connection of its own, for as long as it lives.
class FileManagerOnBus {
 public:
  explicit FileManagerOnBus(const QString& address)
      : bus_(QDBusConnection::connectToBus(address, QStringLiteral("file-manager"))) {
    registered_ = bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake) &&
                  bus_.registerService(kFileManager);
  }
  ~FileManagerOnBus() {
    bus_.unregisterService(kFileManager);
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
  }
  bool registered() const { return registered_; }
  FakeFileManager fake;

 private:
  QDBusConnection bus_;
  bool registered_ = false;
};

QString textsOf(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
  return texts.join("\n");
}

class ShareSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new PrivateSessionBus();
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(bus_->address().isEmpty()) << "no private session bus";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    for (const char* sub : {"tmp", "videos", "home", "support"}) QDir(dir.path()).mkpath(sub);
    Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.filePath("tmp"), dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                     "platform_folders");
    Facilities::set<ShareSheet>(std::make_shared<EngineShareSheet>(), "share_sheet");
    temporary = dir.filePath("tmp/lumenvale_1700000000000.mp4");
    QFile video(temporary);
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write("mp4 bytes");
    video.close();
    recorder.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method != "stop") return result->success();
      result->success(engine::EncodableMap{{"path", temporary.toStdString()}, {"encoded", int32_t(12)}});
    });
    root.resize(1000, 700);
    overlay = OverlayHost::install(&root);
    context = new QWidget(&root);
    root.show();
    session = std::make_unique<LiveSession>(controller, LiveSessionEnvironment{nullptr, &messenger, nullptr, clock.factory()});
  }
  void TearDown() override {
    if (session) session->dispose();
    Facilities::clear();
  }

  // Stops "a recording", which the session saves into the videos folder, and takes Share in its report.
  void saveAndShare() {
    session->recordingStartedAt = QDateTime::currentDateTime().addSecs(-2);
    testenv::runTask(session->_stopRecording(context));
    ASSERT_NE(overlay->currentSnackBar(), nullptr);
    QPushButton* share = nullptr;
    for (auto* button : overlay->currentSnackBar()->findChildren<QPushButton*>()) {
      if (button->text() == "Share") share = button;
    }
    ASSERT_NE(share, nullptr);
    share->click();
  }

  static PrivateSessionBus* bus_;
  QTemporaryDir dir;
  QString temporary;
  QString saved() const { return dir.filePath("videos/Lumenvale/lumenvale_1700000000000.mp4"); }
  engine::BinaryMessenger messenger;
  engine::MethodChannel recorder{&messenger, kRecorderChannel};
  ManualClock clock;
  StudioController controller;
  QWidget root;
  OverlayHost* overlay = nullptr;
  QWidget* context = nullptr;
  std::unique_ptr<LiveSession> session;
};

PrivateSessionBus* ShareSessionTest::bus_ = nullptr;

TEST_F(ShareSessionTest, TheFileManagerShowsTheSavedCopy) {
  FileManagerOnBus fileManager(bus_->address());
  ASSERT_TRUE(fileManager.registered());
  saveAndShare();
  ASSERT_TRUE(testenv::waitUntil([&] { return !fileManager.fake.shown.empty(); }));
  ASSERT_TRUE(QFile::exists(saved()));
  // The saved copy itself, selected in its folder; not the temporary file.
  EXPECT_EQ(fileManager.fake.shown[0], QStringList{QUrl::fromLocalFile(saved()).toString()});
}

TEST_F(ShareSessionTest, WithNothingToShowItThePathGoesToTheClipboard) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kFileManager).value());
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  saveAndShare();
  ASSERT_TRUE(testenv::waitUntil([&] {
    return overlay->currentSnackBar() && textsOf(overlay->currentSnackBar()).startsWith("Nothing could show");
  }));
  EXPECT_EQ(textsOf(overlay->currentSnackBar()),
            "Nothing could show the recording here, so its path was copied to the clipboard:\n" + saved());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), saved());
}

}  // namespace
}  // namespace app
