/*
 * Turns the raw script into coloured, labelled cues, one for each non-blank line. Each line is
 * split into tag and text, the tag is mapped to a speaker id, and that id then picks both the
 * label and the colour. Nothing is rejected: a line without a tag goes to the first speaker.
 */
#include "app/models/teleprompter_script.h"

#include <QRegularExpression>
#include <QStringList>

namespace app {
namespace {

// Matches by substring, ignoring case, and the first hit wins, so the order of the tests matters.
// "Guest 1" gives speaker_2, "Speaker 3" gives speaker_3, and a tag that matches nothing, such as
// "Host", gives speaker_1.
QString speakerIdForTag(const QString& tag) {
  const QString t = tag.toLower();
  if (t.contains(QLatin1Char('2')) || t.contains(QLatin1String("guest 1"))) return QStringLiteral("speaker_2");
  if (t.contains(QLatin1Char('3'))) return QStringLiteral("speaker_3");
  if (t.contains(QLatin1Char('4'))) return QStringLiteral("speaker_4");
  if (t.contains(QLatin1String("all")) || t.contains(QLatin1String("both"))) return QStringLiteral("all");
  return QStringLiteral("speaker_1");
}

}  // namespace

// An unknown id gets the first speaker's colour, in line with the fallback in speakerIdForTag.
QRgb TeleprompterScript::speakerColor(const QString& speakerId) {
  if (speakerId == QLatin1String("speaker_2")) return 0xFFF43F5E;
  if (speakerId == QLatin1String("speaker_3")) return 0xFF10B981;
  if (speakerId == QLatin1String("speaker_4")) return 0xFFF59E0B;
  if (speakerId == QLatin1String("all")) return 0xFFA855F7;
  return 0xFF38BDF8;
}

QString TeleprompterScript::sampleRawText() {
  return QStringLiteral(
      "[Speaker 1]: Welcome to Lumenvale! Notice our new Gradient Liquid Glass studio inspired by our app icon.\n"
      "[Speaker 2]: And when I finish reading my part, I can tap the \"Next Speaker\" button so your next line "
      "lights up!\n"
      "[Speaker 2]: Best of all, this teleprompter guides our turns while staying 100% invisible in the recorded "
      "video!\n"
      "[All]: Hit Record Conversation below to save and share your episode!");
}

std::vector<TeleprompterLine> TeleprompterScript::parseFromRawText(const QString& rawText,
                                                                   const std::map<QString, QString>& labels) {
  // The tag needs at least one character, and the colon is optional: "[Guest 1] Hi" gives the tag
  // "Guest 1" and the text "Hi". A line starting with "[]" does not match and is kept whole as
  // untagged text.
  static const QRegularExpression kTagged(QStringLiteral("^\\[([^\\]]+)\\]\\s*:?\\s*(.*)$"));
  // A label from the map wins over the fallback, even when it is empty.
  auto label = [&](const QString& id, const QString& fallback) {
    auto it = labels.find(id);
    return it == labels.end() ? fallback : it->second;
  };
  std::vector<TeleprompterLine> out;
  for (const QString& piece : rawText.split(QLatin1Char('\n'))) {
    const QString line = piece.trimmed();
    if (line.isEmpty()) continue;
    const QRegularExpressionMatch match = kTagged.match(line);
    if (!match.hasMatch()) {
      const QString id = QStringLiteral("speaker_1");
      out.push_back({id, label(id, QStringLiteral("Speaker 1")), line, speakerColor(id)});
      continue;
    }
    const QString tag = match.captured(1).trimmed();
    const QString id = speakerIdForTag(tag);
    // The label falls back to the tag as typed, while the colour depends on the id alone. A tag
    // with nothing after it still makes a cue, with empty text.
    out.push_back({id, label(id, tag), match.captured(2).trimmed(), speakerColor(id)});
  }
  return out;
}

}  // namespace app
