/*
 * Checks the plain value models one at a time: participants, lighting settings and their colour
 * matrix, background modes, lower third presets and the teleprompter parser. Most tests walk a
 * table or list and stream the row's label or index into each expectation, so a failure names its
 * row. Expected values are largely written out as literals, which means a changed default, colour
 * or order in a model has to be changed here too. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/models/lighting_settings.h"
#include "app/models/lower_third_style.h"
#include "app/models/participant.h"
#include "app/models/teleprompter_script.h"

namespace app {
namespace {

// Initials are the first character of the first word and of the last word, in upper case: "ada
// byron lovelace" skips "byron" and gives "AL". A single word gives one letter, a digit counts as
// a character ("3rd" gives "3"), and an empty or blank name falls back to "LV".
TEST(ParticipantTest, InitialsFollowFirstAndLastWord) {
  const struct {
    const char* name;
    const char* initials;
  } cases[] = {
      {"  ada   byron\tlovelace  ", "AL"},
      {"grace", "G"},
      {"", "LV"},
      {"   ", "LV"},
      {"Émile zola", "ÉZ"},
      {"o'neil 3rd", "O3"},
      // Whitespace beyond ASCII separates words just as it is trimmed at the ends.
      {"ada\u00A0lovelace", "AL"},
      {"\u3000ada\u3000byron\u2003lovelace\u3000", "AL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Participant::_computeInitials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
  }
}

TEST(ParticipantTest, CopyKeepsIdentityAndRecomputesInitials) {
  const Participant p(QStringLiteral("speaker_3"), QStringLiteral("Ann Lee"), QStringLiteral("Host"),
                      QStringLiteral("a@b.c"), 0xFF10B981, QStringLiteral("ZZ"), true, true, false);
  EXPECT_EQ(p.avatarInitials(), QStringLiteral("ZZ"));  // given initials win at construction
  // Fields not named here have to come over from p unchanged. The initials are the exception: "ZZ"
  // belonged to the old name, so a new name without new initials has them computed afresh.
  const Participant q = p.copyWith({.name = QStringLiteral("Bo Diddley"), .showLowerThird = true});
  EXPECT_EQ(q.id(), QStringLiteral("speaker_3"));
  EXPECT_TRUE(q.isHost());
  EXPECT_EQ(q.accentColor(), 0xFF10B981u);
  EXPECT_EQ(q.avatarInitials(), QStringLiteral("BD"));
  EXPECT_EQ(q.title(), QStringLiteral("Host"));
  EXPECT_EQ(q.contactInfo(), QStringLiteral("a@b.c"));
  EXPECT_TRUE(q.isSpeaking());
  EXPECT_TRUE(q.showLowerThird());
}

// Red, green and blue factors and the common offset of a lighting filter.
struct Expected {
  // The offset is in channel units of 0 to 255, which is why the table multiplies fractions by 255
  // and pivots on 128.
  double red, green, blue, offset;
};

// Contrast scales around 128, so its offset is 128 * (1 - 1.2) = -25.6. Beauty lowers the contrast
// to 0.948, puts mid-grey back with 0.052 * 128 = 6.656 and then lifts by 0.039 * 255 = 9.945.
// Exposure counts less than brightness: 0.2 of it adds 0.14.
TEST(LightingSettingsTest, ColorMatrixForTypicalSettings) {
  const struct {
    const char* label;
    LightingSettings::Changes changes;
    Expected want;
  } cases[] = {
      {"defaults", {}, {1, 1, 1, 0}},
      {"beauty 0.65", {.beautyEnabled = true}, {0.948 * 1.026, 0.948, 0.948, 0.052 * 128 + 0.039 * 255}},
      {"contrast 1.2", {.contrast = 1.2}, {1.2, 1.2, 1.2, -25.6}},
      {"warmth 0.5", {.warmth = 0.5}, {1.11, 1.025, 0.89, 0}},
      {"brightness and exposure", {.brightness = 0.1, .exposure = 0.2}, {1, 1, 1, (0.1 + 0.14) * 255}},
      {"smoothing ignored without beauty", {.beautySmoothing = 1.0}, {1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    // Each row's changes are laid over default settings, so nothing carries over from the row
    // before.
    const ColorMatrix m = LightingSettings{}.copyWith(c.changes).toColorFilter();
    EXPECT_NEAR(m.at(0, 0), c.want.red, 1e-9) << c.label;
    EXPECT_NEAR(m.at(1, 1), c.want.green, 1e-9) << c.label;
    EXPECT_NEAR(m.at(2, 2), c.want.blue, 1e-9) << c.label;
    // The offset sits in the fifth column and must be the same for red, green and blue, or greys
    // would take on a tint.
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(m.at(row, 4), c.want.offset, 1e-9) << c.label;
    // Channels never mix, and alpha passes through.
    EXPECT_EQ(m.at(0, 1), 0);
    EXPECT_EQ(m.at(2, 0), 0);
    EXPECT_EQ(m.at(3, 3), 1);
    EXPECT_EQ(m.at(3, 4), 0);
  }
  EXPECT_TRUE(LightingSettings{}.toColorFilter().isIdentity());
}

// Worked through for contrast 1.2: 250 * 1.2 - 25.6 = 274.4 is cut to 255, and 5 * 1.2 - 25.6 =
// -19.6 to 0. Brightness 0.5 adds 127.5, so 0 becomes 128 and 100 becomes 228: results are
// rounded, not truncated.
TEST(LightingSettingsTest, ApplyingTheMatrixClampsAndKeepsMidGrey) {
  const ColorMatrix contrast = LightingSettings{}.copyWith({.contrast = 1.2}).toColorFilter();
  EXPECT_EQ(contrast.apply(qRgba(128, 128, 128, 200)), qRgba(128, 128, 128, 200));
  EXPECT_EQ(contrast.apply(qRgb(250, 5, 0)), qRgb(255, 0, 0));
  const ColorMatrix bright = LightingSettings{}.copyWith({.brightness = 0.5}).toColorFilter();
  EXPECT_EQ(bright.apply(qRgb(0, 100, 200)), qRgb(128, 228, 255));
}

TEST(BackgroundModesTest, CategoriesAndGradients) {
  ASSERT_EQ(allVirtualBackgroundModes().size(), 34u);
  for (VirtualBackgroundMode mode : allVirtualBackgroundModes()) {
    // The category is expected from the enum's number, so a mode inserted in the middle shifts the
    // ranges below.
    const int i = static_cast<int>(mode);
    const BackgroundCategory want = i <= 2    ? BackgroundCategory::basic
                                    : i <= 7  ? BackgroundCategory::nature
                                    : i <= 13 ? BackgroundCategory::studio
                                              : BackgroundCategory::photo;
    EXPECT_EQ(VirtualBackgroundModeExt::category(mode), want) << i;
    const auto colors = VirtualBackgroundModeExt::gradientColors(mode);
    EXPECT_TRUE(colors.size() == 2 || colors.size() == 3) << i;
    if (i >= 14) {
      EXPECT_EQ(colors, (std::vector<QRgb>{0xFF3A3F55, 0xFF8A7B6C})) << i;
    }
  }
  // Modes checked by name catch a reordering that the numeric ranges alone would let through.
  EXPECT_EQ(VirtualBackgroundModeExt::gradientColors(VirtualBackgroundMode::luxuryBlackGold),
            (std::vector<QRgb>{0xFF08080C, 0xFF1F1707, 0xFFD4AF37}));
  EXPECT_EQ(VirtualBackgroundModeExt::category(VirtualBackgroundMode::photoAmberPodcast), BackgroundCategory::photo);
  EXPECT_EQ(VirtualBackgroundModeExt::category(VirtualBackgroundMode::studioDark), BackgroundCategory::studio);
}

TEST(LowerThirdPresetsTest, OnePresetPerTemplateInOrder) {
  const auto& presets = lowerThirdPresets();
  ASSERT_EQ(presets.size(), static_cast<size_t>(kLowerThirdTemplateCount));
  // A preset's position equals its template id, so the list can be indexed by id.
  for (size_t i = 0; i < presets.size(); ++i) EXPECT_EQ(static_cast<size_t>(presets[i].id), i);
  EXPECT_EQ(presets[8].displayName, QStringLiteral("Editorial Documentary"));
  EXPECT_EQ(presets[15].plateColor, 0x00000000u);
  EXPECT_EQ(presets[12].accentColor, 0xFFFACC15u);
}

TEST(TeleprompterScriptTest, TagsDecideSpeakers) {
  const std::map<QString, QString> labels = {{QStringLiteral("speaker_1"), QStringLiteral("You")},
                                             {QStringLiteral("speaker_2"), QStringLiteral("Guest 2")},
                                             {QStringLiteral("all"), QStringLiteral("All Speakers")}};
  // Nine raw lines, two of them blank, give seven cues. "Guest 1" maps to speaker_2, and "Speaker
  // 12" also ends up there, while an unknown tag or none at all means speaker_1.
  const auto lines = TeleprompterScript::parseFromRawText(
      QStringLiteral("[Guest 1] hi\r\n\n   \n[Guest 3]:x\n[Speaker 12]: y\n[Both]: z\n[ALL] w\n[Narrator]: n\nplain"),
      labels);
  const std::vector<std::pair<const char*, const char*>> want = {
      {"speaker_2", "hi"}, {"speaker_3", "x"}, {"speaker_2", "y"},  {"all", "z"},
      {"all", "w"},        {"speaker_1", "n"}, {"speaker_1", "plain"}};
  // Stops the test on a wrong count, since the loop and the checks after it index into lines.
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].speakerId, QLatin1String(want[i].first)) << i;
    EXPECT_EQ(lines[i].text, QLatin1String(want[i].second)) << i;
    EXPECT_EQ(lines[i].color, TeleprompterScript::speakerColor(lines[i].speakerId)) << i;
  }
  EXPECT_EQ(lines[1].speakerLabel, QStringLiteral("Guest 3"));  // no label known: the tag as written
  // The label follows the speaker the tag resolved to, so "Narrator" reads "You".
  EXPECT_EQ(lines[5].speakerLabel, QStringLiteral("You"));
  EXPECT_EQ(lines[3].speakerLabel, QStringLiteral("All Speakers"));
}

}  // namespace
}  // namespace app
