/*
 * Builds a participant and derives the avatar initials from the name when none are given. copyWith
 * goes through the same constructor instead of editing fields, which keeps the initials in step
 * with the name.
 */
#include "app/models/participant.h"

#include <QRegularExpression>

namespace app {

// Members are set in the order of their declaration, so name_ already holds the moved text when
// _computeInitials reads it. Declaring avatarInitials_ before name_ would break this.
Participant::Participant(QString id, QString name, QString title, QString contactInfo, QRgb accentColor,
                         std::optional<QString> avatarInitials, bool isHost, bool isSpeaking, bool showLowerThird)
    : id_(std::move(id)),
      name_(std::move(name)),
      title_(std::move(title)),
      contactInfo_(std::move(contactInfo)),
      accentColor_(accentColor),
      avatarInitials_(avatarInitials ? *avatarInitials : _computeInitials(name_)),
      isHost_(isHost),
      isSpeaking_(isSpeaking),
      showLowerThird_(showLowerThird) {}

Participant Participant::copyWith(const Changes& c) const {
  // The nullopt forces new initials, so any given explicitly to the constructor are not carried
  // over. A change that is set but empty still replaces the old text.
  return Participant(id_, c.name.value_or(name_), c.title.value_or(title_), c.contactInfo.value_or(contactInfo_),
                     accentColor_, std::nullopt, isHost_, c.isSpeaking.value_or(isSpeaking_),
                     c.showLowerThird.value_or(showLowerThird_));
}

QString Participant::_computeInitials(const QString& name) {
  // Unicode-aware, so that any space trimmed() removes at the ends also separates words.
  static const QRegularExpression kBlanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  const QStringList words = name.trimmed().split(kBlanks);
  // Splitting an empty string gives one empty piece, so the second test is the one that catches a
  // blank name.
  if (words.isEmpty() || words.first().isEmpty()) return QStringLiteral("LV");
  // One "character" is one code point, so that a surrogate pair is not cut in half.
  auto first = [](const QString& word) {
    const qsizetype n = word.size() > 1 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate() ? 2 : 1;
    return word.left(n);
  };
  if (words.size() == 1) return first(words.first()).toUpper();
  // Middle words are skipped: "Ada King Lovelace" gives "AL".
  return (first(words.first()) + first(words.last())).toUpper();
}

}  // namespace app
