// Parsing raw script text into speaker cues.
#include <gtest/gtest.h>

#include "app/models/teleprompter_script.h"

namespace app {
namespace {

// Labels are looked up by speaker id. There is no entry for speaker_3 or speaker_4, so cues for
// them show the fallback, the text of the tag itself.
const std::map<QString, QString> kDefaultLabels = {{QStringLiteral("speaker_1"), QStringLiteral("You")},
                                                   {QStringLiteral("speaker_2"), QStringLiteral("Guest 2")},
                                                   {QStringLiteral("all"), QStringLiteral("All Speakers")}};

struct Line {
  const char* id;
  const char* label;
  const char* text;
  QRgb color;
};

// The size is asserted first because the loop indexes got by want's length. A failed assertion
// returns from this helper only, so a caller looping over a table still goes on to its next case.
void expectLines(const std::vector<TeleprompterLine>& got, const std::vector<Line>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].speakerId, QString::fromUtf8(want[i].id)) << what << " line " << i;
    EXPECT_EQ(got[i].speakerLabel, QString::fromUtf8(want[i].label)) << what << " line " << i;
    EXPECT_EQ(got[i].text, QString::fromUtf8(want[i].text)) << what << " line " << i;
    EXPECT_EQ(got[i].color, want[i].color) << what << " line " << i;
  }
}

// Tags resolve to an id first, and the colour follows that id: "Guest 1" and "Speaker 12" both
// come out rose, as speaker_2. "Speaker 3" and "Guest 3" share an id too but keep different
// labels, as neither has a known one. A tag with nothing after it still makes a cue with empty
// text, whereas a blank line makes none.
TEST(TeleprompterParse, Table) {
  const QRgb blue = 0xFF38BDF8, rose = 0xFFF43F5E, green = 0xFF10B981, amber = 0xFFF59E0B, purple = 0xFFA855F7;
  const struct {
    const char* what;
    const char* raw;
    std::vector<Line> lines;
  } cases[] = {
      {"speaker tags", "[Speaker 1]: a\n[Speaker 2]: b\n[Speaker 3]: c\n[Speaker 4]: d\n[All]: e",
       {{"speaker_1", "You", "a", blue},
        {"speaker_2", "Guest 2", "b", rose},
        {"speaker_3", "Speaker 3", "c", green},  // no participant there: the tag as written
        {"speaker_4", "Speaker 4", "d", amber},
        {"all", "All Speakers", "e", purple}}},
      {"guest and mixed tags", "[Guest 1]: a\n[Guest 2]: b\n[Guest 3]: c\n[Speaker 12]: d\n[Both]: e\n[ALL]: f",
       {{"speaker_2", "Guest 2", "a", rose},
        {"speaker_2", "Guest 2", "b", rose},
        {"speaker_3", "Guest 3", "c", green},
        {"speaker_2", "Guest 2", "d", rose},
        {"all", "All Speakers", "e", purple},
        {"all", "All Speakers", "f", purple}}},
      {"unknown speakers and untagged lines", "[Narrator]: n\n  just text  \n[ Host ]   words",
       {{"speaker_1", "You", "n", blue}, {"speaker_1", "You", "just text", blue}, {"speaker_1", "You", "words", blue}}},
      {"colon optional, blank after it optional", "[All]text\n[All]:text\n[All] :  text ",
       {{"all", "All Speakers", "text", purple},
        {"all", "All Speakers", "text", purple},
        {"all", "All Speakers", "text", purple}}},
      {"blank lines and CRLF", "\r\n   \n[Speaker 2]: x\r\n\t\r\n[Speaker 1]: y\r\n",
       {{"speaker_2", "Guest 2", "x", rose}, {"speaker_1", "You", "y", blue}}},
      {"tag without text", "[Speaker 2]:\n[All]", {{"speaker_2", "Guest 2", "", rose}, {"all", "All Speakers", "", purple}}},
      {"brackets that are not a tag", "[]: x\n[a]b]: y",
       {{"speaker_1", "You", "[]: x", blue}, {"speaker_1", "You", "b]: y", blue}}},
      {"nothing", "  \n\n", {}},
  };
  // In the bracket row, "[]" holds no name, so the whole line stays text. In "[a]b]: y" the tag
  // ends at the first closing bracket, which leaves "b]: y" as the text of the unknown speaker
  // "a".
  for (const auto& tc : cases) {
    expectLines(TeleprompterScript::parseFromRawText(QString::fromUtf8(tc.raw), kDefaultLabels), tc.lines, tc.what);
  }
}

TEST(TeleprompterParse, SampleScriptWithTheStartParticipants) {
  // The sample's wording is compared in full, so editing it means editing this list. Its two
  // neighbouring cues for speaker_2 must stay separate: the parser does not join turns of the same
  // speaker.
  const auto lines = TeleprompterScript::parseFromRawText(TeleprompterScript::sampleRawText(), kDefaultLabels);
  expectLines(lines,
              {{"speaker_1", "You",
                "Welcome to Lumenvale! Notice our new Gradient Liquid Glass studio inspired by our app icon.",
                0xFF38BDF8},
               {"speaker_2", "Guest 2",
                "And when I finish reading my part, I can tap the \"Next Speaker\" button so your next line lights up!",
                0xFFF43F5E},
               {"speaker_2", "Guest 2",
                "Best of all, this teleprompter guides our turns while staying 100% invisible in the recorded video!",
                0xFFF43F5E},
               {"all", "All Speakers", "Hit Record Conversation below to save and share your episode!", 0xFFA855F7}},
              "sample");
}

TEST(TeleprompterParse, WithoutLabelsUntaggedLinesReadSpeakerOne) {
  // With an empty label map, the untagged line has no tag to fall back on and gets the built-in
  // "Speaker 1", while the tagged one shows "All" as written.
  const auto lines = TeleprompterScript::parseFromRawText(QStringLiteral("plain\n[All]: x"), {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].speakerLabel, QStringLiteral("Speaker 1"));
  EXPECT_EQ(lines[1].speakerLabel, QStringLiteral("All"));
}

}  // namespace
}  // namespace app
