// The teleprompter's parsed script: one line per speaker cue of the raw text.
//
// Raw text holds one cue per line, each starting with a speaker tag ("[Speaker 2]: text"); the tag decides the
// speaker id ("speaker_1".."speaker_4" or "all") and so the line's label and colour.
#pragma once

#include <map>
#include <vector>

#include <QRgb>
#include <QString>

namespace app {

struct TeleprompterLine {
  QString speakerId;
  QString speakerLabel;
  QString text;
  QRgb color;

  bool operator==(const TeleprompterLine&) const = default;
};

struct TeleprompterScript {
  std::vector<TeleprompterLine> lines;
  double fontSize = 22;

  // Parses raw text with a map from speaker id to label (see the file comment).
  static std::vector<TeleprompterLine> parseFromRawText(const QString& rawText,
                                                        const std::map<QString, QString>& labels);
  static QRgb speakerColor(const QString& speakerId);
  // The script a new studio starts with.
  static QString sampleRawText();
};

}  // namespace app
