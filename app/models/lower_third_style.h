// Lower-third templates and their preset records.
#pragma once

#include <vector>

#include <QRgb>
#include <QString>

namespace app {

enum class LowerThirdTemplateId {
  cleanMinimal,
  classicBroadcast,
  royalBlackGold,
  neonGlass,
  breakingNews,
  podcastPill,
  corporateRibbon,
  cyberGradient,
  editorialSerif,
  warmElegant,
  lecture,
  socialHandle,
  sportsSlant,
  softPastel,
  newsroomSplit,
  fineUnderline,
  goldSeal,
};

inline constexpr int kLowerThirdTemplateCount = 17;

struct LowerThirdStyle {
  LowerThirdTemplateId id;
  QString displayName;
  QString description;
  QRgb accentColor;
  QRgb plateColor;
  QRgb nameColor;

  // A copy with another accent (the brand colour).
  LowerThirdStyle withAccent(QRgb accent) const {
    LowerThirdStyle copy = *this;
    copy.accentColor = accent;
    return copy;
  }
  bool operator==(const LowerThirdStyle&) const = default;
};

// One preset per template, in the order of LowerThirdTemplateId.
const std::vector<LowerThirdStyle>& lowerThirdPresets();

}  // namespace app
