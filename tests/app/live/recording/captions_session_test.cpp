// The live session's caption run against a scripted recorder channel and a scripted transcription service:
// the run's steps and the files it leaves beside the saved recording, its progress dialog, its reports, and
// sharing afterwards.
#include <deque>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/platform_folders.h"
#include "app/facilities/share_sheet.h"
#include "app/live/live_session.h"
#include "app/services/caption_service.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/caption_progress_dialog.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace app {
namespace {

// Only the typed call records anything. The untyped calls answer `failed`, so a share that went
// through them would leave `shared` empty and the size check in the sharing test would fail.
class TypedShareSheet : public ShareSheet {
 public:
  QCoro::Task<share_sheet::ShareOutcome> shareFiles(QStringList, QString, QString, share_sheet::LateFailure) override {
    co_return share_sheet::ShareOutcome::failed;
  }
  QCoro::Task<share_sheet::ShareOutcome> shareTypedFiles(std::vector<share_sheet::SharedFile> files, QString t,
                                                         share_sheet::LateFailure) override {
    shared = files;
    text = t;
    co_return share_sheet::ShareOutcome::revealedInFileManager;
  }
  share_sheet::ShareOutcome shareText(const QString&) override { return share_sheet::ShareOutcome::failed; }
  std::vector<share_sheet::SharedFile> shared;
  QString text;
};

// Labels come first, then buttons in square brackets, one per line, so a dialog reads as
// "title\nbody\n[OK]" and can be compared as one string. The search goes through all descendants,
// not just direct children.
QString textsOf(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
  for (auto* button : widget->findChildren<QPushButton*>()) texts << "[" + button->text() + "]";
  return texts.join("\n");
}

// ASSERT_TRUE needs a function returning void. When the file cannot be opened it ends only this
// helper, and the calling test goes on with the failure recorded. Existing contents are replaced.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A speech track: a header and two seconds of loud samples.
QByteArray speechTrack() {
  // The 44 bytes are filler that only take up the header's room, so these tests cannot depend on
  // header fields being read.
  QByteArray bytes(44, 'h');
  // Each sample is 16 bits, low byte first: 0x10, 0x27 is 0x2710 = 10000. 32000 samples for two
  // seconds means 16000 a second, which is why the request is later expected to say 2 seconds.
  for (int i = 0; i < 32000; ++i) bytes.append(char(0x10)).append(char(0x27));  // 10000
  return bytes;
}

class CaptionsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The temporary recording with its speech companion, and the copy saved into the videos folder.
    recording = dir.filePath("lumenvale_1700000000000.mp4");
    writeFile(recording, "mp4 bytes");
    writeFile(dir.filePath("lumenvale_1700000000000.wav"), speechTrack());
    // QFile creates no missing folders, so the folder must exist before the saved copy is written
    // into it.
    QDir(dir.path()).mkpath("videos/Lumenvale");
    saved = dir.filePath("videos/Lumenvale/lumenvale_1700000000000.mp4");
    writeFile(saved, "mp4 bytes");
    // Facilities are shared by the whole process, so TearDown clears them to keep this fake out of
    // other tests.
    Facilities::set<ShareSheet>(sheet, "share_sheet");
    // This handler plays the recorder. Progress polls are answered at once, while a burn keeps its
    // reply object so that a test can decide when and how the burn ends.
    recorder.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method == "captionProgress") {
        ++polls;
        result->success(progressReply);
      } else if (call.method == "burnCaptions") {
        burns.push_back(call.arguments);
        pendingBurn = std::move(result);
        // With holdBurn unset the burn finishes inside the call itself, and callers need not
        // release it.
        if (!holdBurn) answerBurn();
      } else {
        result->notImplemented();
      }
    });
    root.resize(1000, 700);
    overlay = OverlayHost::install(&root);
    // The context is a child of its own, apart from the overlay's root, so that a test can delete
    // it mid-run and still inspect the overlay.
    context = new QWidget(&root);
    root.show();
    auto service = std::make_shared<CaptionService>(
        "http://edge.test",
        [this](QUrl, QByteArray body, HttpHeaders, std::chrono::milliseconds) -> QCoro::Task<HttpResult> {
          requests.push_back(QJsonDocument::fromJson(body).object());
          QByteArray reply = transcript;
          // Scripted replies are used up in request order. Once they run out, or when none were
          // given, every request gets `transcript`.
          if (!transcripts.empty()) {
            reply = transcripts.front();
            transcripts.pop_front();
          }
          co_return HttpResult{transcriptStatus, reply, {}, "application/json"};
        });
    // The session is made last because its environment refers to the messenger, the clock and the
    // service, which must exist by then.
    session = std::make_unique<LiveSession>(
        controller, LiveSessionEnvironment{nullptr, &messenger, nullptr, clock.factory(), {}, service});
    prepare();
  }

  // The state after a saved recording, and services that succeed.
  void prepare() {
    // Tests that loop over several cases call this again between them. It does not touch files on
    // disk, holdBurn, transcripts, progressReply or polls, so a case that changes those must put
    // them back itself.
    live().idTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); };
    live().lastSession = _RecordedSession{recording, dir.filePath("lumenvale_1700000000000.wav"), {}, saved};
    live().lastRecordingPath = saved;
    live().shareFiles = QStringList{saved};
    live().lastRecordingSummary = QStringLiteral("Last recording · 2s · saved to /videos/x.mp4");
    transcript = kTranscript;
    transcriptStatus = 200;
    burnError.clear();
    burns.clear();
    requests.clear();
  }
  void TearDown() override {
    // Dispose comes before the members are destroyed and before the facilities are cleared, while
    // everything the session uses is still there.
    session->dispose();
    Facilities::clear();
  }

  LiveSession& live() { return *session; }

  // burnError picks the ending: empty succeeds, "not implemented" answers as a recorder lacking
  // the method, and other text becomes the error message. Without a pending burn this does
  // nothing, so a second call is harmless.
  void answerBurn() {
    if (!pendingBurn) return;
    if (burnError.empty()) {
      const auto& args = burns.back();
      // A real burn leaves a file behind, so one is put at the requested output path before
      // success is reported.
      writeFile(QString::fromStdString(*args.find("output")->getIf<std::string>()), "captioned");
      pendingBurn->success(true);
    } else if (burnError == "not implemented") {
      pendingBurn->notImplemented();
    } else {
      pendingBurn->error("burn_failed", burnError);
    }
    pendingBurn.reset();
  }

  // Runs addCaptions; returns its result and the report (snack bar or closed dialog).
  std::pair<bool, QString> runCaptions() {
    // The result stays empty until the run finishes, which lets the wait below tell "still
    // running" from "finished with false".
    std::optional<bool> result;
    // The coroutine reaches its captures through this closure, so the closure needs a name and
    // must live until the run ends. Calling a temporary lambda would leave the references dangling
    // after the first suspension.
    auto body = [&]() -> QCoro::Task<void> {
      auto adding = live().addCaptions(context);
      result = co_await std::move(adding);
    };
    auto running = body();
    QString report;
    EXPECT_TRUE(testenv::waitUntil([&] {
      OverlayEntry* top = overlay->topEntry();
      // The progress dialog has a "dialogTitle" too, so the title's text tells them apart: only
      // the report starts with "Captions". It is read before it is closed, and closing it stands
      // for the user's OK.
      if (top && top->findChild<QLabel*>("dialogTitle") && textsOf(top).startsWith("Captions\n")) {
        report = textsOf(top);
        top->close();
      }
      return result.has_value();
    }));
    // A successful run reports in a snack bar instead of a dialog, so that is looked at only when
    // no dialog was caught.
    if (report.isEmpty() && overlay->currentSnackBar()) report = textsOf(overlay->currentSnackBar());
    return {result.value_or(false), report};
  }

  QTemporaryDir dir;
  QString recording;  // the temporary video
  QString saved;      // its saved copy
  engine::BinaryMessenger messenger;
  // This is the test's end of the recorder channel. It shares the messenger and the channel name
  // with the session, which is how the session's calls arrive at the handler set in SetUp.
  engine::MethodChannel recorder{&messenger, kRecorderChannel};
  std::vector<EncodableValue> burns;
  std::unique_ptr<engine::MethodResult> pendingBurn;
  // When true, a burn stays pending until the test calls answerBurn(), which freezes the run with
  // its progress dialog open.
  bool holdBurn = false;
  std::string burnError;
  // The recorder's answer to a progress poll, in percent. A negative number or an empty value
  // means there is no figure to show.
  EncodableValue progressReply{int32_t(40)};
  int polls = 0;
  static constexpr const char* kTranscript =
      R"({"segments":[{"start":0.2,"end":1.4,"text":"hello there"},{"start":1.5,"end":1.9,"text":"bye"}]})";
  QByteArray transcript = kTranscript;
  int transcriptStatus = 200;
  std::deque<QByteArray> transcripts;  // one per request, before `transcript`
  std::vector<QJsonObject> requests;
  std::shared_ptr<TypedShareSheet> sheet = std::make_shared<TypedShareSheet>();
  // Time moves only when a test ticks it, so progress polls happen exactly when asked for.
  ManualClock clock;
  StudioController controller;
  QWidget root;
  OverlayHost* overlay = nullptr;
  QWidget* context = nullptr;
  // Declared last so that it is destroyed first, before the controller, clock and messenger it was
  // built with.
  std::unique_ptr<LiveSession> session;
};

TEST_F(CaptionsSessionTest, CaptionsAreOfferedOnlyWithTheSpeechCompanion) {
  EXPECT_TRUE(live().canAddCaptions());
  QFile::remove(dir.filePath("lumenvale_1700000000000.wav"));
  EXPECT_FALSE(live().canAddCaptions());  // looked at on every call
  // With no recorded session at all, addCaptions must return false by itself and open neither a
  // progress dialog nor a report.
  live().lastSession.reset();
  EXPECT_FALSE(live().canAddCaptions());
  EXPECT_FALSE(testenv::runTask(live().addCaptions(context)));
  EXPECT_EQ(overlay->topEntry(), nullptr);
}

TEST_F(CaptionsSessionTest, ARunWritesTheSrtBurnsTheCopyAndOffersBoth) {
  // The recording's report, which stays until it is answered, is put away when the run starts.
  SnackBarSpec recordingReport;
  recordingReport.text = QStringLiteral("Saved 2s recording");
  recordingReport.persistent = true;
  recordingReport.actionLabel = QStringLiteral("Share");
  overlay->showSnackBar(std::move(recordingReport));
  // Holding the burn keeps the run at its last step, so the dialog and the polling can be examined
  // without racing against the end.
  holdBurn = true;
  std::optional<bool> result;
  auto body = [&]() -> QCoro::Task<void> {
    auto adding = live().addCaptions(context);
    result = co_await std::move(adding);
  };
  auto running = body();
  // No event loop has run since body() was called, so the flag must be set before addCaptions
  // first suspends. That is what lets the next call be refused.
  EXPECT_TRUE(live().captioning);
  // A second run while this one lasts is refused at once.
  EXPECT_FALSE(testenv::runTask(live().addCaptions(context)));

  ASSERT_TRUE(testenv::waitUntil([&] { return !burns.empty(); }));
  auto* dialog = overlay->topEntry() ? overlay->topEntry()->findChild<CaptionProgressDialog*>() : nullptr;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
  EXPECT_TRUE(textsOf(dialog).contains("Adding captions"));
  EXPECT_TRUE(textsOf(dialog).contains("Keep the app open until this finishes."));
  EXPECT_EQ(dialog->status(), QString::fromUtf8("Writing captions onto the video…"));
  // The burn owns the second half of the bar, so it starts at 0.5 with transcription already done.
  EXPECT_EQ(dialog->progress(), 0.5);
  // Neither Escape nor a tap beside it closes the dialog.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so isClosing() can be checked straight away.
  QCoreApplication::sendEvent(overlay->topEntry(), &escape);
  EXPECT_FALSE(overlay->topEntry()->isClosing());
  // A poll answer of 40 % puts the bar at 0.7; -1 or none changes nothing.
  clock.tick(500ms);
  // The burn's 40 % is scaled into the upper half: 0.5 + 0.5 × 0.4 = 0.7.
  ASSERT_TRUE(testenv::waitUntil([&] { return dialog->progress() == 0.7; }));
  root.grab().save(testenv::artefactDir("captions") + "/progress_dialog.png");
  // Taken as a real percentage, -1 would pull the bar back to 0.5 + 0.5 × -0.01 = 0.495.
  progressReply = EncodableValue(int32_t(-1));
  clock.tick(500ms);
  progressReply = EncodableValue();
  clock.tick(500ms);
  // The handler counts a poll before the session has seen its answer. The short spin that follows
  // lets the last answer arrive, otherwise an unchanged bar would prove nothing.
  ASSERT_TRUE(testenv::waitUntil([&] { return polls == 3; }));
  testenv::spin(50ms);
  EXPECT_EQ(dialog->progress(), 0.7);
  answerBurn();
  ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_FALSE(live().captioning);
  EXPECT_EQ(overlay->topEntry(), nullptr);  // the progress dialog is gone

  // One unlabelled track: the recording's companion, sent as one chunk.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value("seconds").toInt(), 2);
  // Beside the saved copy: the temporary folder is cleaned up after two days.
  const QString base = dir.filePath("videos/Lumenvale/lumenvale_1700000000000");
  ASSERT_EQ(burns.size(), 1u);
  // The burn reads the temporary recording, while its output goes beside the saved copy.
  EXPECT_EQ(*burns[0].find("input")->getIf<std::string>(), recording.toStdString());
  EXPECT_EQ(*burns[0].find("output")->getIf<std::string>(), (base + "_captions.mp4").toStdString());
  // The single track has no label, so the cue texts carry no speaker prefix.
  const EncodableList expectedCues{EncodableMap{{"start", 0.2}, {"end", 1.4}, {"text", "hello there"}},
                                   EncodableMap{{"start", 1.5}, {"end", 1.9}, {"text", "bye"}}};
  EXPECT_EQ(*burns[0].find("cues"), EncodableValue(expectedCues));
  QFile srt(base + ".srt");
  ASSERT_TRUE(srt.open(QIODevice::ReadOnly));
  // Times are written to the millisecond, so 0.2 s becomes 00:00:00,200. Cues are numbered from 1,
  // and each one ends with a blank line, the last included.
  EXPECT_EQ(srt.readAll(), "1\n00:00:00,200 --> 00:00:01,400\nhello there\n\n2\n00:00:01,500 --> 00:00:01,900\nbye\n\n");

  // The captioned video leads, then the subtitles, then the plain recording. The share sheet later
  // receives the files in this order.
  EXPECT_EQ(live().shareFiles, QStringList({base + "_captions.mp4", base + ".srt", saved}));
  EXPECT_EQ(live().lastRecordingSummary,
            QString::fromUtf8("Captioned video saved to your gallery · tap Share to send it with the .srt file"));
  ASSERT_NE(overlay->currentSnackBar(), nullptr);
  EXPECT_EQ(textsOf(overlay->currentSnackBar()), "Captions added and saved to your gallery\n[Share]");

  // Again on the same recording: each file is offered once, in the same order.
  overlay->hideCurrentSnackBar();
  // The second run need not be inspected midway, so its burn is answered at once and runCaptions
  // can wait for the end.
  holdBurn = false;
  EXPECT_TRUE(runCaptions().first);
  EXPECT_EQ(live().shareFiles, QStringList({base + "_captions.mp4", base + ".srt", saved}));

  // Share offers each file with its own type.
  testenv::runTask(live().shareLastRecording(context));
  ASSERT_EQ(sheet->shared.size(), 3u);
  EXPECT_EQ(sheet->shared[0].mimeType, "video/mp4");
  EXPECT_EQ(sheet->shared[1].path, base + ".srt");
  EXPECT_EQ(sheet->shared[1].mimeType, "application/x-subrip");
  EXPECT_EQ(sheet->shared[2].mimeType, "video/mp4");
  EXPECT_EQ(sheet->text, "Recorded with Lumenvale");
}

// The dialog is made before it has a place: its texts must still take the colours of the theme it is shown
// in, so that they stand out from its card in either theme.
TEST_F(CaptionsSessionTest, TheProgressDialogIsReadableInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The theme is applied before the run starts, so the dialog is created while that theme is in
    // force.
    applyTheme(&root, lvThemeData(dark));
    holdBurn = true;
    std::optional<bool> result;
    auto body = [&]() -> QCoro::Task<void> {
      auto adding = live().addCaptions(context);
      result = co_await std::move(adding);
    };
    auto running = body();
    ASSERT_TRUE(testenv::waitUntil([&] { return !burns.empty(); }));
    auto* dialog = overlay->topEntry() ? overlay->topEntry()->findChild<CaptionProgressDialog*>() : nullptr;
    ASSERT_NE(dialog, nullptr);
    const QImage picture = dialog->grab().toImage();
    picture.save(testenv::artefactDir("captions") + (dark ? "/progress_dialog_dark.png" : "/progress_dialog_light.png"));
    // The grabbed picture is in device pixels and the widget sizes are in logical ones. On a
    // display with a scale of 2, a 400 wide dialog gives an 800 wide picture, and the ratio 2
    // converts each coordinate.
    const double ratio = picture.width() / double(dialog->width());
    // A point in the middle near the top edge, above the texts, gives the grey level of the bare
    // card.
    const int card = qGray(picture.pixel(int(dialog->width() / 2 * ratio), int(4 * ratio)));
    for (const char* name : {"dialogTitle", "captionStatus"}) {
      const QLabel* label = dialog->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr);
      int contrast = 0;
      // geometry() is relative to the label's parent, so these are picture coordinates as long as
      // the labels sit directly in the dialog.
      const QRect area = label->geometry();
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          // Letter edges are blended with the card, so the largest difference is kept, which comes
          // from the solid strokes. Text in the card's own colour would give a value near 0 on the
          // 0 to 255 scale.
          contrast = std::max(contrast, std::abs(qGray(picture.pixel(int(x * ratio), int(y * ratio))) - card));
        }
      }
      EXPECT_GT(contrast, 150) << name;
    }
    answerBurn();
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
    overlay->hideCurrentSnackBar();
    // This empties `burns`. Otherwise the second theme's wait for a burn would end at once on the
    // first theme's entry.
    prepare();
  }
}

TEST_F(CaptionsSessionTest, EveryPersonIsATrackWithItsLabel) {
  writeFile(dir.filePath("ana.wav"), speechTrack());
  writeFile(dir.filePath("bo.wav"), speechTrack());
  // Once persons are listed, their own speech tracks are transcribed in place of the recording's
  // companion, hence two requests below and not three. Only the speech files are created, as the
  // run does not need the persons' videos here.
  live().lastSession->persons = {{"Ana", dir.filePath("ana.mp4"), dir.filePath("ana.wav")},
                                 {"Bo", dir.filePath("bo.mp4"), dir.filePath("bo.wav")}};
  // Replies are handed out in request order, so Ana's track must be sent first for the labels to
  // match the words.
  transcripts = {R"({"segments":[{"start":0.2,"end":1.4,"text":"hello"}]})",
                 R"({"segments":[{"start":1.5,"end":1.9,"text":"hi"}]})"};
  EXPECT_TRUE(runCaptions().first);
  EXPECT_EQ(requests.size(), 2u);
  const EncodableList cues = *burns[0].find("cues")->getIf<EncodableList>();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(*cues[0].find("text")->getIf<std::string>(), "Ana: hello");
  EXPECT_EQ(*cues[1].find("text")->getIf<std::string>(), "Bo: hi");
}

TEST_F(CaptionsSessionTest, FailuresAreReportedAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString report;
    // The SRT file is written before the burn starts, so it exists after a failed burn but not
    // when the run stops at sign-in or transcription.
    bool srtWritten;
  };
  const std::vector<Case> cases{
      {"no sign-in", [this] { live().idTokenProvider = nullptr; },
       "Please sign in (or continue as guest) to use captions.", false},
      {"no speech", [this] { transcript = R"({"segments":[]})"; }, "No speech was found in this recording.", false},
      {"the burn fails", [this] { burnError = "the disk is full"; },
       "Could not add captions to the video (the disk is full).", true},
      {"no burning on this recorder", [this] { burnError = "not implemented"; },
       "Captions failed: the recorder cannot add captions (burnCaptions is not implemented)", true},
  };
  const QString srt = dir.filePath("videos/Lumenvale/lumenvale_1700000000000.srt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Defaults come first, since arrange() then overrides just the one thing that goes wrong.
    prepare();
    c.arrange();
    const auto [made, report] = runCaptions();
    EXPECT_FALSE(made);
    EXPECT_EQ(report, "Captions\n" + c.report + "\n[OK]");
    EXPECT_EQ(QFile::exists(srt), c.srtWritten);
    EXPECT_EQ(live().shareFiles, QStringList{saved});
    EXPECT_EQ(live().lastRecordingSummary, QStringLiteral("Last recording · 2s · saved to /videos/x.mp4"));
    EXPECT_FALSE(live().captioning);
    EXPECT_EQ(overlay->topEntry(), nullptr);
    // A file left by one case would make the next case's existence check meaningless.
    QFile::remove(srt);
  }
}

// The caption service's refusal is its own words: markup in them is shown as text, never rendered as
// formatting, a link or a picture.
TEST_F(CaptionsSessionTest, TheServicesWordsAreShownAsPlainText) {
  const QString refusal = QStringLiteral(
      "<b>Quota</b> used up. <a href=\"https://edge.test/buy\">Upgrade</a><img src=\"/etc/hostname\">");
  transcriptStatus = 401;
  transcript = QJsonDocument(QJsonObject{{"error", refusal}}).toJson();
  // The run is driven by hand here because runCaptions closes the report as soon as it sees it,
  // and this test has to examine the open dialog.
  std::optional<bool> result;
  auto body = [&]() -> QCoro::Task<void> {
    auto adding = live().addCaptions(context);
    result = co_await std::move(adding);
  };
  auto running = body();
  QLabel* shown = nullptr;
  ASSERT_TRUE(testenv::waitUntil([&] {
    OverlayEntry* top = overlay->topEntry();
    auto* title = top ? top->findChild<QLabel*>("dialogTitle") : nullptr;
    if (title && title->text() == "Captions") shown = top->findChild<QLabel*>("dialogBody");
    return shown != nullptr;
  }));
  // text() returns the source string even for a label that renders markup, so this check alone is
  // not enough. The selection below works on the displayed characters, where rendered tags would
  // be missing.
  EXPECT_EQ(shown->text(), refusal);
  // What the user can select and copy is the text as sent, tags and all.
  shown->setSelection(0, int(refusal.size()));
  EXPECT_EQ(shown->selectedText(), refusal);
  overlay->topEntry()->close();
  ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
}

// What the user was told was saved never lies only in the temporary folder: two days on, the start-up clean-up
// removes the temporary recording and its speech track, and the saved copy, its captioned copy and the SRT file
// beside it stay.
TEST_F(CaptionsSessionTest, CaptionFilesBesideTheRecordingSurviveTheCleanUp) {
  // The test folder itself acts as the temporary folder, with the videos folder inside it. The
  // saved files therefore survive only if the clean-up leaves that subfolder alone.
  Facilities::set<PlatformFolders>(std::make_shared<FixedPlatformFolders>(dir.path(), dir.filePath("support"),
                                                                          dir.filePath("videos"), dir.filePath("home")),
                                   "platform_folders");
  ASSERT_TRUE(runCaptions().first);
  const QString base = dir.filePath("videos/Lumenvale/lumenvale_1700000000000");
  const QStringList told{base + "_captions.mp4", base + ".srt", saved};
  EXPECT_EQ(live().shareFiles, told);
  const QStringList temporary{recording, dir.filePath("lumenvale_1700000000000.wav")};
  for (const QString& path : told + temporary) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    // 49 hours is one hour past the two-day limit. Every file gets the same age, so only its
    // location can decide whether it stays. Setting the time needs the file open for writing.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-49 * 3600), QFileDevice::FileModificationTime));
  }
  testenv::runTask(live()._cleanOldTemp());
  for (const QString& path : told) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
  for (const QString& path : temporary) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
}

TEST_F(CaptionsSessionTest, AClosedContextGetsNoReportButTheRunCompletes) {
  holdBurn = true;
  std::optional<bool> result;
  auto body = [&]() -> QCoro::Task<void> {
    auto adding = live().addCaptions(context);
    result = co_await std::move(adding);
  };
  auto running = body();
  ASSERT_TRUE(testenv::waitUntil([&] { return !burns.empty(); }));
  // The widget goes away while the burn is still pending, so the session has to notice that its
  // context is gone before it shows a report on it.
  delete context;
  context = nullptr;
  answerBurn();
  ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  // The progress dialog must still be taken down although the context it was opened from no longer
  // exists.
  EXPECT_EQ(overlay->topEntry(), nullptr);
  EXPECT_EQ(overlay->currentSnackBar(), nullptr);
  // The captioned copy, the SRT file and the saved recording are still offered for sharing, so
  // only the report is dropped.
  EXPECT_EQ(live().shareFiles.size(), 3);
}

}  // namespace
}  // namespace app
