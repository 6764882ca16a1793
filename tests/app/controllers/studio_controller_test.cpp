// Settings, theme, profile, room code, counters and the recording clock.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "controller_fixture.h"

namespace app {
namespace {

using std::chrono::seconds;

// The test for a well-formed code: exactly six characters, each one found in the controller's own
// alphabet. The length is checked first, so an empty code fails there instead of passing a loop
// that never runs.
bool isRoomCode(const QString& code) {
  if (code.size() != 6) return false;
  for (QChar c : code) {
    if (!QString::fromLatin1(StudioController::kRoomCodeAlphabet).contains(c)) return false;
  }
  return true;
}

TEST_F(ControllerTest, DefaultsBeforeTheSettingsLoad) {
  StudioController& c = make();
  EXPECT_TRUE(c.isDarkMode());
  EXPECT_FALSE(c.followSystemTheme());
  EXPECT_TRUE(c.micOn());
  EXPECT_EQ(c.roomCode(), QStringLiteral("LV8492"));
  // Before load() the invite service shows the default code with a hyphen while the controller
  // holds it without. After a load both hold the same text, which
  // RoomCodeIsKeptOnlyWhenStoredWithSixCharacters checks.
  EXPECT_EQ(c.inviteService().roomCode, QStringLiteral("LV-8492"));
  EXPECT_EQ(c.profileName(), QStringLiteral("Lumenvale Guest"));
  EXPECT_EQ(c.panelCount(), 2);
  ASSERT_EQ(c.participants().size(), 2u);
  EXPECT_EQ(c.participants()[0].name(), QStringLiteral("You"));
  EXPECT_TRUE(c.participants()[0].isHost());
  EXPECT_EQ(c.participants()[1].accentColor(), 0xFFF59E0Bu);
  ASSERT_EQ(c.teleprompterScript().lines.size(), 4u);
  EXPECT_EQ(c.teleprompterScript().lines[1].speakerLabel, QStringLiteral("Guest 2"));
  EXPECT_EQ(c.teleprompterScript().lines[3].speakerLabel, QStringLiteral("All Speakers"));
  EXPECT_TRUE(c.scriptBuilt());
}

TEST_F(ControllerTest, RoomCodeIsKeptOnlyWhenStoredWithSixCharacters) {
  const struct {
    std::optional<const char*> stored;
    bool kept;
  } cases[] = {{std::nullopt, false}, {"ABCDE", false}, {"abc234", true}, {"ABCDEFG", false}, {"", false}};
  for (const auto& c : cases) {
    // The cases share one preferences store, and a replaced code is written back to it, so each
    // case first clears what the one before left behind.
    prefs().erase(QStringLiteral("host_room_code"));
    if (c.stored) prefs().put(QStringLiteral("host_room_code"), QString::fromLatin1(*c.stored));
    StudioController& controller = make();
    load();
    const QString label = c.stored ? QString::fromLatin1(*c.stored) : QStringLiteral("(missing)");
    if (c.kept) {
      // The kept code comes back as it was stored, lower case included: "abc234" is not turned
      // into "ABC234", unlike a code given to setRoomCode.
      EXPECT_EQ(controller.roomCode(), QString::fromLatin1(*c.stored)) << label.toStdString();
    } else {
      EXPECT_TRUE(isRoomCode(controller.roomCode())) << controller.roomCode().toStdString();
      // The replacement is saved as well as used. Otherwise each start would make another code,
      // and an invitation sent earlier would name the wrong room.
      EXPECT_EQ(stored().getString(QStringLiteral("host_room_code")), controller.roomCode());
    }
    EXPECT_EQ(controller.inviteService().roomCode, controller.roomCode());
  }
}

TEST_F(ControllerTest, NewRoomCodesUseTheWholeAlphabet) {
  QSet<QChar> seen;
  for (int i = 0; i < 300; ++i) {
    const QString code = StudioController::_newRoomCode();
    // Checked before the letters are counted, so seen can hold only letters of the alphabet and 32
    // different ones mean that the whole of it came up.
    ASSERT_TRUE(isRoomCode(code)) << code.toStdString();
    for (QChar ch : code) seen.insert(ch);
  }
  EXPECT_EQ(seen.size(), 32);  // 1800 draws miss one of 32 letters with odds far below one in a billion
}

TEST_F(ControllerTest, BrandColourRoundTripsAllFourBytes) {
  // 0x01020304 has four different bytes, so two swapped channels would show: alpha 1, red 2, green
  // 3, blue 4. 0x00000000 is a colour too, fully transparent, and must not be taken for "no
  // colour".
  const qint64 cases[] = {0xFF6366F1ll, 0x80FF0001ll, 0x00000000ll, 0xFFFFFFFFll, 0x01020304ll};
  for (qint64 value : cases) {
    prefs().put(QStringLiteral("pref_brand"), value);
    StudioController& c = make();
    load();
    ASSERT_TRUE(c.brandColor().has_value());
    EXPECT_EQ(qAlpha(*c.brandColor()), int((value >> 24) & 0xFF));
    EXPECT_EQ(qRed(*c.brandColor()), int((value >> 16) & 0xFF));
    EXPECT_EQ(qGreen(*c.brandColor()), int((value >> 8) & 0xFF));
    EXPECT_EQ(qBlue(*c.brandColor()), int(value & 0xFF));
    // Erased first, so that the number read back below can only come from setBrandColor and not
    // from the put above.
    prefs().erase(QStringLiteral("pref_brand"));
    c.setBrandColor(c.brandColor());
    EXPECT_EQ(stored().getInt(QStringLiteral("pref_brand")), value);
  }
  // A colour kept as a signed 32-bit number reads the same.
  prefs().put(QStringLiteral("pref_brand"), qint64(qint32(0xFF102030)));
  // make() alone reads no settings, so the colour is still empty here. The stored number is
  // -15720400, whose low 32 bits are 0xFF102030; load() has to take those bits and not reject the
  // negative value.
  EXPECT_EQ(make().brandColor(), std::nullopt);
  load();
  EXPECT_EQ(controller_->brandColor(), std::optional<QRgb>(0xFF102030));
  // No colour: the key goes.
  controller_->setBrandColor(std::nullopt);
  EXPECT_FALSE(stored().containsKey(QStringLiteral("pref_brand")));
}

TEST_F(ControllerTest, LoadReadsEverySettingAndNotifiesOnce) {
  // Dark mode, following the system and the quality are stored away from their defaults (true,
  // false and 0), so a key that load() skips shows up as a default below.
  prefs().put(QStringLiteral("pref_dark"), false);
  prefs().put(QStringLiteral("pref_follow_system"), true);
  prefs().put(QStringLiteral("pref_quality"), qint64(3));
  prefs().put(QStringLiteral("pref_voice"), true);
  prefs().put(QStringLiteral("pref_perperson"), false);
  prefs().put(QStringLiteral("pref_name"), QStringLiteral("  Ada  Lovelace"));
  prefs().put(QStringLiteral("pref_title"), QStringLiteral("Analyst"));
  StudioController& c = make();
  load();
  EXPECT_EQ(notifications_, 1);
  EXPECT_FALSE(c.isDarkMode());
  EXPECT_TRUE(c.followSystemTheme());
  EXPECT_EQ(c.recordingQuality(), 3);
  EXPECT_TRUE(c.voiceCleanup());
  EXPECT_FALSE(c.perPersonRecording());
  // A stored name other than the default renames the own panel, initials included.
  EXPECT_EQ(c.participants()[0].name(), QStringLiteral("  Ada  Lovelace"));
  EXPECT_EQ(c.participants()[0].title(), QStringLiteral("Analyst"));
  // The initials come from the words and not from the blanks: the two leading and two inner spaces
  // are kept in the name, yet the result is A and L. Loading does not trim a name; setProfile
  // does.
  EXPECT_EQ(c.participants()[0].avatarInitials(), QStringLiteral("AL"));
  EXPECT_TRUE(c.participants()[0].isHost());
}

TEST_F(ControllerTest, DefaultStoredNameKeepsThePanelName) {
  // The default name counts as no name chosen, so the own panel stays "You" instead of being
  // renamed to it.
  prefs().put(QStringLiteral("pref_name"), QStringLiteral("Lumenvale Guest"));
  make();
  load();
  EXPECT_EQ(controller_->participants()[0].name(), QStringLiteral("You"));
}

// A value of the wrong type is ignored on its own: every other setting loads, and the next save keeps them
// (writing the ignored field's own value over the wrong one).
TEST_F(ControllerTest, AWrongTypeIsIgnoredOnItsOwn) {
  prefs().put(QStringLiteral("pref_dark"), false);
  // Reading a text as an integer throws PreferenceTypeError, so load() has to deal with the error
  // key by key. A single catch around the whole load would lose the settings read after this one.
  prefs().put(QStringLiteral("pref_quality"), QStringLiteral("high"));  // not an integer
  prefs().put(QStringLiteral("pref_voice"), true);
  prefs().put(QStringLiteral("pref_name"), QStringLiteral("Alice"));
  prefs().put(QStringLiteral("pref_brand"), qint64(0xFF112233));
  prefs().put(QStringLiteral("host_room_code"), qint64(7));  // not a text: a new code is made
  prefs().put(QStringLiteral("saved_scripts"), QStringLiteral("[{\"name\":\"a\",\"text\":\"[All]: hi\"}]"));
  StudioController& c = make();
  load();
  EXPECT_FALSE(c.isDarkMode());
  EXPECT_TRUE(c.voiceCleanup());
  EXPECT_EQ(c.recordingQuality(), 0);
  EXPECT_EQ(c.profileName(), QStringLiteral("Alice"));
  EXPECT_EQ(c.brandColor(), std::optional<QRgb>(0xFF112233));
  EXPECT_EQ(c.roomCode().size(), 6);
  EXPECT_EQ(notifications_, 2);
  ASSERT_EQ(c.savedScripts().size(), 1u);

  // The save comes after a partly ignored load. If a field had quietly stayed at its default, this
  // is where the default would overwrite the good stored name or colour.
  c.setRecordingQuality(3);
  EXPECT_EQ(stored().getString(QStringLiteral("pref_name")), QStringLiteral("Alice"));
  EXPECT_EQ(stored().getInt(QStringLiteral("pref_brand")), 0xFF112233);
  EXPECT_EQ(stored().getInt(QStringLiteral("pref_quality")), 3);
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_voice")), true);
}

// A change of the settings is one rewrite of the file, made off the UI thread: with a large file the
// change itself returns long before the rewrite is done.
TEST_F(ControllerTest, ASettingsChangeIsOneRewriteOffTheUiThread) {
  // Eight mebibytes of text (8 << 20 is 8,388,608 characters) make the rewrite slow enough to tell
  // apart from the call. load() is not called, so the text is never read as scripts.
  prefs().put(QStringLiteral("saved_scripts"), QString(8 << 20, QLatin1Char('s')));
  StudioController& c = make();
  // Taken after the put, which rewrites the file itself. Name and title together must then add one
  // rewrite and not two.
  const int before = prefs().rewrites();
  QElapsedTimer timer;
  timer.start();
  c.setProfile(QStringLiteral("Ada"), QStringLiteral("Host"));
  const qint64 callNs = timer.nsecsElapsed();
  // Waits until the rewrite is done, so allNs covers the call and the writing together.
  prefs().flush();
  const qint64 allNs = timer.nsecsElapsed();
  EXPECT_EQ(prefs().rewrites(), before + 1);
  // The call may take less than a quarter of the whole: a call of 2 ms passes only if everything
  // took more than 8 ms. A ratio holds on slow and fast disks alike, where a fixed limit would
  // not.
  EXPECT_LT(callNs * 4, allNs) << "the change took " << callNs / 1000 << " us of " << allNs / 1000 << " us";
  EXPECT_EQ(stored().getString(QStringLiteral("pref_name")), QStringLiteral("Ada"));
}

// Preferences that load but can no longer be written, before a room code was ever stored: the new code is
// used for the run and everything stored still loads.
TEST_F(ControllerTest, UnwritablePreferencesStillLoadWhatIsStored) {
  const QString folder = dir_.filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  {
    // No room code is stored here, so load() has to make one and then meets the write that fails.
    // The block closes this store before another one opens the same file.
    Preferences seed(folder + QStringLiteral("/preferences.json"));
    seed.put(QStringLiteral("pref_name"), QStringLiteral("Ines"));
    seed.put(QStringLiteral("pref_title"), QStringLiteral("Producer"));
    seed.put(QStringLiteral("pref_quality"), qint64(3));
  }
  // Opened while the folder still exists, so the three values are already in memory when the file
  // goes. Opened after the removal it would have nothing to load.
  auto unwritable = std::make_shared<Preferences>(folder + QStringLiteral("/preferences.json"));
  // The folder becomes a file: nothing can be written there any more.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // A plain file in the folder's place blocks writing for root too, which taking away write
  // permission would not do.
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Facilities::set<Preferences>(unwritable);

  StudioController& c = make();
  load();
  EXPECT_TRUE(isRoomCode(c.roomCode()));
  EXPECT_EQ(c.inviteService().roomCode, c.roomCode());
  EXPECT_EQ(c.profileName(), QStringLiteral("Ines"));
  EXPECT_EQ(c.profileTitle(), QStringLiteral("Producer"));
  EXPECT_EQ(c.recordingQuality(), 3);
  EXPECT_EQ(c.participants()[0].name(), QStringLiteral("Ines"));
  EXPECT_EQ(notifications_, 1);
}

TEST_F(ControllerTest, LoadWithoutPreferencesStillNotifies) {
  Facilities::clear();
  StudioController& c = make();
  load();
  EXPECT_EQ(notifications_, 1);
  // With no store to read or save a code, the default stays. No new code is made, as one would be
  // when a store merely lacks the key.
  EXPECT_EQ(c.roomCode(), QStringLiteral("LV8492"));
}

TEST_F(ControllerTest, SetProfileTrimsAndIgnoresBlanks) {
  const struct {
    std::optional<QString> name, title;
    QString wantName, wantTitle;
  } cases[] = {
      {QStringLiteral("   "), QStringLiteral("  Producer "), "Lumenvale Guest", "Producer"},
      {QStringLiteral(" Sam "), std::nullopt, "Sam", "Guest"},
      {std::nullopt, std::nullopt, "Lumenvale Guest", "Guest"},
  };
  for (const auto& c : cases) {
    // A fresh controller without load() starts from the defaults, so the "Sam" saved by the second
    // case does not reach the third.
    StudioController& controller = make();
    controller.setProfile(c.name, c.title);
    EXPECT_EQ(notifications_, 1);
    EXPECT_EQ(controller.profileName(), c.wantName);
    EXPECT_EQ(controller.profileTitle(), c.wantTitle);
    EXPECT_EQ(stored().getString(QStringLiteral("pref_name")), c.wantName);
    EXPECT_EQ(stored().getString(QStringLiteral("pref_title")), c.wantTitle);
    // The counter belongs to the fixture and outlives each controller, so it is set back for the
    // next case. The last case changes nothing and still has to notify once.
    notifications_ = 0;
  }
}

TEST_F(ControllerTest, ThemeFollowsTheSystemOnlyWhenAskedTo) {
  StudioController& c = make();
  c.applySystemBrightness(Brightness::light);  // not following: nothing
  EXPECT_TRUE(c.isDarkMode());
  EXPECT_EQ(notifications_, 0);

  // The brightness passed in takes effect at once, without waiting for the next system change, and
  // this call saves the resulting dark value (false).
  c.setFollowSystemTheme(true, Brightness::light);
  EXPECT_FALSE(c.isDarkMode());
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_follow_system")), true);
  EXPECT_EQ(notifications_, 1);
  c.applySystemBrightness(Brightness::light);  // unchanged: no notification
  EXPECT_EQ(notifications_, 1);
  c.applySystemBrightness(Brightness::dark);
  EXPECT_TRUE(c.isDarkMode());
  EXPECT_EQ(notifications_, 2);
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_dark")), false);  // brightness changes are not saved

  // The toggle flips the value on screen, which the system had just made dark, and gives light.
  // Flipping the stored value, already false, would give dark. Following ends too, or the next
  // system change would undo the user's choice.
  c.toggleTheme();
  EXPECT_FALSE(c.followSystemTheme());
  EXPECT_FALSE(c.isDarkMode());
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_follow_system")), false);
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_dark")), false);
}

TEST_F(ControllerTest, RecordingSettingsAreSaved) {
  StudioController& c = make();
  c.setRecordingQuality(7);  // any integer is kept
  c.setPerPersonRecording(false);
  c.setVoiceCleanup(true);
  EXPECT_EQ(notifications_, 3);
  EXPECT_EQ(stored().getInt(QStringLiteral("pref_quality")), 7);
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_perperson")), false);
  EXPECT_EQ(stored().getBool(QStringLiteral("pref_voice")), true);
}

TEST_F(ControllerTest, RoomCodeFromAJoinIsTrimmedUpperCasedAndNotSaved) {
  // Six characters, so load() keeps it. Joining another room changes the code for this run only,
  // and the user's own room is found again at the next load.
  prefs().put(QStringLiteral("host_room_code"), QStringLiteral("HOME23"));
  StudioController& c = make();
  load();
  c.setRoomCode(QStringLiteral("  abx7kq \n"));
  EXPECT_EQ(c.roomCode(), QStringLiteral("ABX7KQ"));
  EXPECT_EQ(c.inviteService().roomCode, QStringLiteral("ABX7KQ"));
  EXPECT_EQ(stored().getString(QStringLiteral("host_room_code")), QStringLiteral("HOME23"));
}

TEST_F(ControllerTest, CountersNotifyOnlyOnChange) {
  StudioController& c = make();
  // The live count starts at 0, so this changes nothing and must stay silent.
  c.setLiveCount(0);
  EXPECT_EQ(notifications_, 0);
  c.setLiveCount(2);
  EXPECT_EQ(c.liveCount(), 2);
  EXPECT_EQ(notifications_, 1);
  c.setCameraOn(true);
  c.toggleMic();
  EXPECT_TRUE(c.cameraOn());
  EXPECT_FALSE(c.micOn());
  EXPECT_EQ(notifications_, 3);
}

TEST_F(ControllerTest, RecordingClockCountsWholeSeconds) {
  StudioController& c = make();
  c.startRecording();
  EXPECT_TRUE(c.isRecording());
  EXPECT_EQ(notifications_, 1);
  clock_.tick(std::chrono::seconds(1));
  clock_.tick(std::chrono::seconds(1));
  c.startRecording();  // already running: nothing, the count goes on
  // A second timer would count each tick twice, and the third tick would then give 4 seconds
  // instead of 3.
  EXPECT_EQ(clock_.activeCount(), 1);
  clock_.tick(std::chrono::seconds(1));
  EXPECT_EQ(c.recordingElapsed(), seconds(3));
  // One notification for the start and one for each of the three ticks; the ignored second start
  // adds none.
  EXPECT_EQ(notifications_, 4);

  c.markRecordingStopped();
  EXPECT_FALSE(c.isRecording());
  EXPECT_EQ(clock_.activeCount(), 0);
  clock_.tick(std::chrono::seconds(1));
  EXPECT_EQ(c.recordingElapsed(), seconds(3));  // kept for the screens

  // The count goes back to zero at the next start and not at the stop, so the length of the last
  // recording stays readable in between.
  c.startRecording();
  EXPECT_EQ(c.recordingElapsed(), seconds(0));
  clock_.tick(std::chrono::seconds(1));
  EXPECT_EQ(c.recordingElapsed(), seconds(1));
}

TEST_F(ControllerTest, DisposeStopsTheClockAndDropsListeners) {
  StudioController& c = make();
  c.addListener([] {});
  c.startRecording();
  c.dispose();
  EXPECT_FALSE(c.hasListeners());
  EXPECT_EQ(clock_.activeCount(), 0);
  // Taken after dispose(), so only a notification sent by a disposed controller could raise the
  // count.
  const int before = notifications_;
  c.toggleMic();
  EXPECT_EQ(notifications_, before);
}

}  // namespace
}  // namespace app
