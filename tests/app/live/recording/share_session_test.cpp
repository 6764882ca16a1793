// Share of a saved recording on the desktop, against a private session bus that this binary starts (the
// first use of the session bus in the process must find it, hence a binary of its own): the file manager
// is asked to show the saved copy; without one the folder goes to the desktop's opener, a stand-in xdg-open
// on a PATH of the test's own, which is judged by how it ends. When nothing shows the file the user is told
// so and the path is on the clipboard.
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <signal.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"
#include "app/ui/kit/overlay.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "platform/file_manager.h"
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

  // Stops "a recording", which the session saves into the videos folder.
  void save() {
    session->recordingStartedAt = QDateTime::currentDateTime().addSecs(-2);
    testenv::runTask(session->_stopRecording(context));
  }
  // Saves, and takes Share in the report.
  void saveAndShare() {
    save();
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

// A stand-in for the desktop's opener, alone on PATH while it lives: a shell script that notes its arguments
// and its process id and then runs `body`; or, with no body, no opener at all.
class Opener {
 public:
  explicit Opener(const QString& body) : previous_(qgetenv("PATH")) {
    if (!body.isEmpty()) {
      QFile script(dir_.filePath("xdg-open"));
      script.open(QIODevice::WriteOnly);
      script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\necho $$ > '%2'\n%3\n")
                       .arg(dir_.filePath("args"), dir_.filePath("pid"), body)
                       .toUtf8());
      script.close();
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("PATH", dir_.path().toUtf8());
  }
  ~Opener() { qputenv("PATH", previous_); }
  // What it was asked to open; empty until it ran.
  QString args() const {
    QFile file(dir_.filePath("args"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
  }
  pid_t pid() const {
    QFile file(dir_.filePath("pid"));
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
  }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
};

// Without a file manager the saved copy's folder goes to the opener. What the user sees follows from how the
// opener ended: one that failed ("no method available", the end of xdg-open on a desktop without a file
// manager) or that is not there showed nothing, so the path goes to the clipboard and a snack bar says so;
// one that succeeded, or is still running when its time is up (it stays while its window is open), shows the
// folder and nothing more is said. (A failed opener used to count as shown: the user saw nothing at all.)
TEST_F(ShareSessionTest, WhatTheOpenerDidDecidesWhetherThePathGoesToTheClipboard) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kFileManager).value());
  const struct {
    const char* name;
    QString opener;  // the stand-in's last line; empty: no opener on PATH
    bool shown;
  } cases[] = {
      {"fails", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3", false},
      {"missing", QString(), false},
      {"killed", "kill -9 $$", false},
      {"opens", "exit 0", true},
      {"stays", "exec /bin/sleep 60", true},
  };
  save();
  ASSERT_TRUE(QFile::exists(saved()));
  auto told = [&] { return overlay->currentSnackBar() ? textsOf(overlay->currentSnackBar()) : QString(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay->hideCurrentSnackBar();
    ASSERT_TRUE(testenv::waitUntil([&] { return overlay->currentSnackBar() == nullptr; }));
    Opener opener(c.opener);
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QElapsedTimer sharing;
    sharing.start();
    testenv::runTask(session->shareLastRecording(context), platform::kOpenerVerdictTime + std::chrono::seconds(20));
    if (!c.shown) {
      // Each of these ends (or cannot start) at once: it is known then, not when the opener's time is up.
      EXPECT_LT(sharing.elapsed(), std::chrono::milliseconds(platform::kOpenerVerdictTime).count());
    }
    if (!c.opener.isEmpty()) {
      EXPECT_EQ(opener.args(), QFileInfo(saved()).absolutePath());
    }
    if (c.shown) {
      QApplication::processEvents();
      EXPECT_EQ(told(), QString());
      EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("something else"));
    } else {
      EXPECT_TRUE(testenv::waitUntil([&] { return !told().isEmpty(); }));
      EXPECT_EQ(told(), "Nothing could show the recording here, so its path was copied to the clipboard:\n" + saved());
      EXPECT_EQ(QGuiApplication::clipboard()->text(), saved());
    }
    if (QString(c.name) == "stays") {
      // Still running, left alone by the studio; the test stops it.
      ASSERT_GT(opener.pid(), 0);
      EXPECT_EQ(::kill(opener.pid(), SIGKILL), 0) << "the opener was stopped";
    }
  }
}

// An opener still running when its time is up counts as showing the folder; when it ends in failure after
// that, however late (the real xdg-open tries one program after another), the user is told then and the
// path goes to the clipboard. (It used to be taken as shown for good.)
TEST_F(ShareSessionTest, AnOpenerThatFailsAfterItsTimeIsUpStillLeadsToTheClipboard) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kFileManager).value());
  save();
  overlay->hideCurrentSnackBar();
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->currentSnackBar() == nullptr; }));
  QTemporaryDir gate;
  const QString fail = gate.filePath("fail");
  Opener opener(QStringLiteral("while [ ! -e '%1' ]; do /bin/sleep 0.05; done; exit 4").arg(fail));
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  testenv::runTask(session->shareLastRecording(context), platform::kOpenerVerdictTime + std::chrono::seconds(20));
  QApplication::processEvents();
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);  // still running: taken as shown for now
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("something else"));

  QFile(fail).open(QIODevice::WriteOnly);  // now it gives up
  ASSERT_TRUE(testenv::waitUntil([&] { return overlay->currentSnackBar() != nullptr; }, std::chrono::seconds(20)));
  EXPECT_EQ(textsOf(overlay->currentSnackBar()),
            "Nothing could show the recording here, so its path was copied to the clipboard:\n" + saved());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), saved());
}

}  // namespace
}  // namespace app
