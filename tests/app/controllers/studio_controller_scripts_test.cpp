// The teleprompter in the controller: countdown and playing, cues and the speaking indicator, saved scripts.
#include <QFile>

#include "controller_fixture.h"

namespace app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the teleprompter through the controller, with time moved by hand on the fixture's clock.
// Showing it starts a countdown that ends in playing; hiding, playing at once or disposing has to
// stop that timer. Script text is parsed into lines, the cue index picks one of them, and the
// line's label decides which participants are marked as speaking. Saved scripts live in an ordered
// list in memory that is written as JSON under this one preference key and read back by
// loadScripts. Many checks also count notifications, so a change that notifies more or less often
// shows up here.
const QString kSavedScripts = QStringLiteral("saved_scripts");

// Takes the whole participant list, not just the visible panels, so hidden participants are
// compared as well.
std::vector<bool> speaking(const StudioController& c) {
  std::vector<bool> out;
  for (const Participant& p : c.participants()) out.push_back(p.isSpeaking());
  return out;
}

std::vector<QString> names(const StudioController& c) {
  std::vector<QString> out;
  for (const auto& e : c.savedScripts()) out.push_back(e.at(QStringLiteral("name")));
  return out;
}

TEST_F(ControllerTest, ShowingCountsDownThreeSecondsThenPlays) {
  StudioController& c = make();
  EXPECT_TRUE(c.toggleTeleprompterVisibility());
  EXPECT_TRUE(c.teleprompterVisible());
  EXPECT_FALSE(c.teleprompterPlaying());
  EXPECT_EQ(c.teleprompterCountdown(), 3);
  EXPECT_EQ(notifications_, 1);

  // The pair is recorded after each tick, which shows that playing starts on the same tick that
  // brings the count to 0, not one later.
  std::vector<std::pair<int, bool>> seen;
  for (int i = 0; i < 3; ++i) {
    clock_.tick(seconds(1));
    seen.emplace_back(c.teleprompterCountdown(), c.teleprompterPlaying());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{2, false}, {1, false}, {0, true}}));
  // One notification for showing plus three for the ticks.
  EXPECT_EQ(notifications_, 4);  // every tick notifies
  EXPECT_EQ(clock_.activeCount(), 0);
  // A further second must change nothing, which confirms that the timer is gone and not merely
  // idle.
  clock_.tick(seconds(1));
  EXPECT_EQ(notifications_, 4);
}

TEST_F(ControllerTest, CountdownEndsWithoutPlayingWhenHiddenOrTogglesAtOnce) {
  {
    // Each block has its own controller because make() destroys the previous one; the scope keeps
    // the old reference from being used afterwards. The clock is shared, so a timer left behind
    // would show in a later block's activeCount.
    StudioController& c = make();
    c.toggleTeleprompterVisibility();
    clock_.tick(seconds(1));
    c.toggleTeleprompterVisibility();  // hidden before the third second
    EXPECT_EQ(clock_.activeCount(), 0);
    // Three more seconds would be enough to finish the old countdown had hiding not cancelled it.
    for (int i = 0; i < 3; ++i) clock_.tick(seconds(1));
    EXPECT_FALSE(c.teleprompterPlaying());
    EXPECT_FALSE(c.teleprompterVisible());
    EXPECT_EQ(c.teleprompterCountdown(), 0);
  }
  {
    StudioController& c = make();
    c.toggleTeleprompterVisibility();
    c.toggleTeleprompterPlay();  // during the countdown: plays at once
    EXPECT_TRUE(c.teleprompterPlaying());
    EXPECT_EQ(c.teleprompterCountdown(), 0);
    EXPECT_EQ(clock_.activeCount(), 0);
    // Once it is playing, the same toggle pauses it and does not start another countdown.
    c.toggleTeleprompterPlay();
    EXPECT_FALSE(c.teleprompterPlaying());
  }
  {
    // Showing again while a countdown runs is impossible (hiding cancels it), but showing twice in a row
    // after a hide restarts from 3 with a single timer.
    StudioController& c = make();
    c.toggleTeleprompterVisibility();
    c.toggleTeleprompterVisibility();
    c.toggleTeleprompterVisibility();
    EXPECT_EQ(c.teleprompterCountdown(), 3);
    // One timer, not two: the countdown cancelled by hiding must not go on beside the new one.
    EXPECT_EQ(clock_.activeCount(), 1);
  }
}

TEST_F(ControllerTest, ACountdownDoesNotTickIntoADisposedController) {
  StudioController& c = make();
  c.toggleTeleprompterVisibility();
  // Disposing alone must stop the timer, so the count is checked before the controller is
  // destroyed.
  c.dispose();
  EXPECT_EQ(clock_.activeCount(), 0);
  controller_.reset();
  clock_.tick(seconds(1));  // nothing left to run (a sanitizer build would catch a use after free)
}

TEST_F(ControllerTest, CuesMoveWrapAndClamp) {
  StudioController& c = make();  // the sample script: four lines
  struct Step {
    std::function<void()> act;
    int cue;
  };
  // The order matters, as each step starts from the cue the previous one left: 0 to 1, then 3,
  // wrap to 0, 99 held at 3, and -5 held at 0.
  const std::vector<Step> steps = {
      {[&] { c.advanceToNextSpeakerCue(); }, 1}, {[&] { c.selectCueIndex(3); }, 3},
      {[&] { c.advanceToNextSpeakerCue(); }, 0},  // the last line is followed by the first
      {[&] { c.selectCueIndex(99); }, 3},         {[&] { c.selectCueIndex(-5); }, 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const int before = notifications_;
    steps[i].act();
    EXPECT_EQ(c.cueIndex(), steps[i].cue) << "step " << i;
    // Each move notifies exactly once, including those whose index had to be clamped.
    EXPECT_EQ(notifications_, before + 1) << "step " << i;
  }
}

TEST_F(ControllerTest, AnEmptyScriptHasNoCueToMove) {
  StudioController& c = make();
  // Starts away from 0, so the check below shows that emptying the script really moves the cue.
  c.selectCueIndex(2);
  // Lines holding only white space are dropped, so this text parses to no lines at all.
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("  \n\r\n   "));
  EXPECT_TRUE(c.teleprompterScript().lines.empty());
  EXPECT_EQ(c.cueIndex(), 0);
  const auto before = speaking(c);
  const int notified = notifications_;
  // With no lines there is nothing to wrap to or clamp to, so both calls leave the cue, the
  // speaking marks and the notification count alone.
  c.advanceToNextSpeakerCue();
  c.selectCueIndex(1);
  EXPECT_EQ(c.cueIndex(), 0);
  EXPECT_EQ(notifications_, notified);
  EXPECT_EQ(speaking(c), before);
}

TEST_F(ControllerTest, NewTextKeepsTheCueInRangeAndTheFontSize) {
  StudioController& c = make();
  c.updateTeleprompterSettings(30.0);
  EXPECT_EQ(c.teleprompterScript().fontSize, 30.0);
  // Index 2 is the last line of the three-line text that follows, the highest cue that can be
  // kept.
  c.selectCueIndex(2);
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("[Guest 1]: a\n[All]: b\n[Speaker 1]: c"));
  EXPECT_EQ(c.cueIndex(), 2);  // still in range: kept
  EXPECT_EQ(c.teleprompterScript().fontSize, 30.0);
  EXPECT_EQ(c.teleprompterRawText(), QStringLiteral("[Guest 1]: a\n[All]: b\n[Speaker 1]: c"));
  // With one line left, the old cue 2 is out of range and 0 is the only index that remains.
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("[All]: only"));
  EXPECT_EQ(c.cueIndex(), 0);
  c.updateTeleprompterSettings(99.0);  // the controller leaves limits to the overlay
  EXPECT_EQ(c.teleprompterScript().fontSize, 99.0);
  // A re-parse for the participants keeps size and cue.
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("a\nb\nc"));
  c.selectCueIndex(1);
  // Changing the panel count parses the text again, which must not reset the size to its default
  // or the cue to the first line.
  c.setPanelCount(3);
  EXPECT_EQ(c.teleprompterScript().fontSize, 99.0);
  EXPECT_EQ(c.cueIndex(), 1);
}

TEST_F(ControllerTest, TheSpeakingIndicatorFollowsTheCue) {
  StudioController& c = make();
  c.setPanelCount(4);
  c.setPanelCount(3);  // the fourth participant is hidden but still marked
  // Labels do not map to positions by a fixed offset: "[Guest 1]" marks the second participant
  // here, while "[Guest 3]" belongs to speaker_3 in the loading test below. "[Both]" marks
  // everyone, the hidden fourth participant included.
  c.updateTeleprompterSettings(std::nullopt,
                               QStringLiteral("[Speaker 1]: a\n[Guest 1]: b\n[Speaker 3]: c\n[Speaker 4]: d\n[Both]: e"));
  const std::vector<std::vector<bool>> want = {{true, false, false, false},
                                               {false, true, false, false},
                                               {false, false, true, false},
                                               {false, false, false, true},
                                               {true, true, true, true}};
  for (int cue = 0; cue < 5; ++cue) {
    c.selectCueIndex(cue);
    EXPECT_EQ(speaking(c), want[size_t(cue)]) << "cue " << cue;
  }
  // Showing marks the cue's speakers too.
  c.selectCueIndex(1);
  // Marks the first participant by hand beside the cue's own speaker, so showing the prompter has
  // to clear a stale mark as well as set the right one.
  c.replaceParticipant(0, c.participants()[0].copyWith({.isSpeaking = true}));
  c.toggleTeleprompterVisibility();
  EXPECT_EQ(speaking(c), want[1]);
}

TEST_F(ControllerTest, SavingReplacesOnlyTheSameNameAndStoresOrderedJson) {
  StudioController& c = make();
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("[All]: one \"quoted\"\n\tend"));
  // The name is trimmed before it is stored and compared, so the later "Intro" finds this entry.
  EXPECT_TRUE(c.saveCurrentScript(QStringLiteral("  Intro ")));
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("two"));
  c.saveCurrentScript(QStringLiteral("intro"));  // another name: appended
  // An empty name is saved as "Script ", with the text current at this point, "two"; the blank
  // save below then replaces that text with "three".
  c.saveCurrentScript(QStringLiteral(""));
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("three"));
  c.saveCurrentScript(QStringLiteral("   "));  // blank again: the same "Script " entry, latest text
  c.saveCurrentScript(QStringLiteral("Intro"));
  // "Intro" stays first although it was saved last: an existing name is replaced in place and not
  // moved to the end.
  EXPECT_EQ(names(c), (std::vector<QString>{"Intro", "intro", "Script "}));
  EXPECT_EQ(c.savedScripts()[0].at(QStringLiteral("text")), QStringLiteral("three"));
  EXPECT_EQ(c.savedScripts()[2].at(QStringLiteral("text")), QStringLiteral("three"));
  // The whole string is compared so that "name" stays ahead of "text" in each entry.
  EXPECT_EQ(stored().getString(kSavedScripts),
            QStringLiteral("[{\"name\":\"Intro\",\"text\":\"three\"},{\"name\":\"intro\",\"text\":\"two\"},"
                           "{\"name\":\"Script \",\"text\":\"three\"}]"));

  // Text that needs escaping survives the round trip through the file.
  const QString awkward = QStringLiteral("[All]: \"q\" \\ back\n\ttab \u00e9\U0001F399\x01");
  c.updateTeleprompterSettings(std::nullopt, awkward);
  c.saveCurrentScript(QStringLiteral("odd"));
  // Built directly and not with make(), which would destroy c. It shares only the preferences with
  // c, so what it loads must have gone through them.
  StudioController again(clock_.factory());
  testenv::runTask(again.loadScripts());
  ASSERT_EQ(again.savedScripts().size(), 4u);
  EXPECT_EQ(again.savedScripts()[3].at(QStringLiteral("text")), awkward);
}

TEST_F(ControllerTest, LoadingAndDeletingSavedScripts) {
  StudioController& c = make();
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("[Guest 3]: x\n[All]: y"));
  c.saveCurrentScript(QStringLiteral("A"));
  c.updateTeleprompterSettings(std::nullopt, QStringLiteral("[Speaker 2]: p\nq\nr"));
  c.saveCurrentScript(QStringLiteral("B"));
  // Cue 1 would also be valid in the two-line script loaded next, so ending at 0 shows a real
  // reset and not a clamp.
  c.selectCueIndex(1);

  c.loadSavedScript(0);
  EXPECT_EQ(c.teleprompterRawText(), QStringLiteral("[Guest 3]: x\n[All]: y"));
  EXPECT_EQ(c.cueIndex(), 0);  // always from the first line
  ASSERT_EQ(c.teleprompterScript().lines.size(), 2u);
  EXPECT_EQ(c.teleprompterScript().lines[0].speakerId, QStringLiteral("speaker_3"));

  const int notified = notifications_;
  // The list holds two scripts, so 2, -1 and 5 are all outside it; such calls change nothing and
  // do not notify.
  c.loadSavedScript(2);
  c.loadSavedScript(-1);
  c.deleteSavedScript(5);
  EXPECT_EQ(notifications_, notified);
  EXPECT_EQ(c.teleprompterRawText(), QStringLiteral("[Guest 3]: x\n[All]: y"));

  c.deleteSavedScript(0);
  EXPECT_EQ(names(c), (std::vector<QString>{"B"}));
  EXPECT_EQ(notifications_, notified + 1);
  // Deleting also rewrites the stored list, so the script does not come back with the next load.
  EXPECT_EQ(stored().getString(kSavedScripts), QStringLiteral("[{\"name\":\"B\",\"text\":\"[Speaker 2]: p\\nq\\nr\"}]"));
}

TEST_F(ControllerTest, APreferencesFileFromAnEarlierRunStillLoads) {
  // Written by an earlier version of the studio, byte for byte.
  Facilities::clear();
  // The file is written while no preferences are registered; the new Preferences object made below
  // then starts from this content.
  QFile file(prefsPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The script list is JSON text inside a JSON string, so line breaks are escaped twice: \\n in
  // the file becomes \n in the stored value and a real line break only once the list itself is
  // parsed.
  file.write(R"({"format":1,"values":{"host_room_code":{"type":"string","value":"QW7RT2"},)"
             R"("pref_dark":{"type":"bool","value":false},)"
             R"("saved_scripts":{"type":"string","value":"[{\"name\":\"Morning show\",\"text\":\"[Speaker 1]: Hi\\n[All]: Bye\"},{\"name\":\"Script 2\",\"text\":\"\"}]"}}})");
  file.close();
  Facilities::set<Preferences>(std::make_shared<Preferences>(prefsPath()));

  StudioController& c = make();
  load();
  EXPECT_EQ(c.roomCode(), QStringLiteral("QW7RT2"));
  EXPECT_EQ(names(c), (std::vector<QString>{"Morning show", "Script 2"}));
  c.loadSavedScript(0);
  ASSERT_EQ(c.teleprompterScript().lines.size(), 2u);
  EXPECT_EQ(c.teleprompterScript().lines[1].speakerLabel, QStringLiteral("All Speakers"));
}

TEST_F(ControllerTest, UnreadableSavedScriptsAreSwallowed) {
  // Text that is not a JSON array leaves the list alone. Once an array is found the old list is
  // replaced, even if reading then stops early: the third case keeps "a", never reaches "c" and
  // does not notify. In the fourth, a missing name becomes empty and the number 3 becomes "3".
  const struct {
    const char* stored;
    std::vector<QString> names;  // after loading over a list holding "kept"
    bool notified;
  } cases[] = {
      {"not json", {"kept"}, false},
      {"{\"name\":\"x\"}", {"kept"}, false},
      {"[{\"name\":\"a\",\"text\":\"t\"},7,{\"name\":\"c\"}]", {"a"}, false},  // ends at the non-object
      {"[{\"text\":\"t\"},{\"name\":3,\"text\":null}]", {"", "3"}, true},
      {"[]", {}, true},
  };
  for (const auto& tc : cases) {
    StudioController& c = make();
    c.saveCurrentScript(QStringLiteral("kept"));
    // This has to come after the save above, which writes the same key and would otherwise replace
    // the text under test.
    prefs().put(kSavedScripts, QString::fromUtf8(tc.stored));
    // Counted only now, so that the notification from saving "kept" is not mistaken for one from
    // loading.
    const int before = notifications_;
    testenv::runTask(c.loadScripts());
    EXPECT_EQ(names(c), tc.names) << tc.stored;
    EXPECT_EQ(notifications_ > before, tc.notified) << tc.stored;
  }
  // Stored as another type: nothing changes.
  StudioController& c = make();
  prefs().put(kSavedScripts, qint64(4));
  testenv::runTask(c.loadScripts());
  // The controller is new and nothing was saved in it, so an empty list means the number was not
  // taken as a script.
  EXPECT_TRUE(c.savedScripts().empty());
}

TEST_F(ControllerTest, AFailedStoreKeepsTheListInMemory) {
  Facilities::clear();  // no preferences to write to
  StudioController& c = make();
  // The save still reports true without preferences: the list in memory is what counts, and
  // storing it comes second.
  EXPECT_TRUE(c.saveCurrentScript(QStringLiteral("A")));
  c.saveCurrentScript(QStringLiteral("B"));
  c.deleteSavedScript(0);
  EXPECT_EQ(names(c), (std::vector<QString>{"B"}));
}

}  // namespace
}  // namespace app
