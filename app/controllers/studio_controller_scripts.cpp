// The teleprompter in the studio controller: the parsed script with the participants' names, the cue and the
// speaking indicator that follows it, showing with a three-second countdown, playing, and the saved scripts.
#include "app/controllers/studio_controller.h"

#include <algorithm>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/facilities/preferences.h"

namespace app {
namespace {

const QString kSavedScripts = QStringLiteral("saved_scripts");
const QString kName = QStringLiteral("name");
const QString kText = QStringLiteral("text");
constexpr std::chrono::seconds kCountdownTick{1};
constexpr int kCountdownStart = 3;

// A task started and left to run; it catches its own failures.
void detach(QCoro::Task<void> task) { (void)task; }

// A JSON string literal, quotes included.
QString jsonString(const QString& text) {
  // Written by hand to keep the stored form fixed. Quotes, backslashes and control characters are
  // escaped; everything else, non-ASCII letters included, passes through unchanged.
  QString out;
  out.reserve(text.size() + 2);
  out += QLatin1Char('"');
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\b': out += QLatin1String("\\b"); break;
      case '\f': out += QLatin1String("\\f"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default:
        if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else out += c;
    }
  }
  out += QLatin1Char('"');
  return out;
}

// A missing key reads as an empty string and, unlike operator[], does not insert anything into the
// entry.
QString entryValue(const std::map<QString, QString>& entry, const QString& key) {
  auto it = entry.find(key);
  return it == entry.end() ? QString() : it->second;
}

}  // namespace

// Maps ids to display names for the parser: index 0 is speaker_1. Entries beyond the visible
// panels are included, so lines of a hidden speaker keep their name.
std::map<QString, QString> StudioController::speakerLabels() const {
  std::map<QString, QString> labels;
  for (size_t i = 0; i < participants_.size(); ++i) {
    labels[QStringLiteral("speaker_%1").arg(i + 1)] = participants_[i].name();
  }
  labels[QStringLiteral("all")] = QStringLiteral("All Speakers");
  return labels;
}

void StudioController::_rebuildTeleprompterLines() {
  TeleprompterScript script;
  script.lines = TeleprompterScript::parseFromRawText(teleprompterRawText_, speakerLabels());
  // The first build uses size 22; later ones carry over the size of the script being replaced,
  // which is why it is read before the move below.
  script.fontSize = scriptBuilt_ ? teleprompterScript_.fontSize : 22;
  teleprompterScript_ = std::move(script);
  scriptBuilt_ = true;
}

void StudioController::updateTeleprompterSettings(std::optional<double> fontSize, std::optional<QString> newRawText) {
  // Must come before the parse, which reads the member and not the argument.
  if (newRawText) teleprompterRawText_ = std::move(*newRawText);
  TeleprompterScript script;
  script.lines = TeleprompterScript::parseFromRawText(teleprompterRawText_, speakerLabels());
  script.fontSize = fontSize.value_or(teleprompterScript_.fontSize);
  teleprompterScript_ = std::move(script);
  // A shorter script can leave the cue past its end: cue 7 with five lines goes back to 0. Doing
  // this before the sync marks the speaker of the line that is really current.
  if (cueIndex_ >= static_cast<int>(teleprompterScript_.lines.size())) cueIndex_ = 0;
  _syncSpeakingIndicatorToCue();
  notifyListeners();
}

void StudioController::_syncSpeakingIndicatorToCue() {
  const auto& lines = teleprompterScript_.lines;
  // Without lines the speaking flags stay as they were.
  if (lines.empty()) return;
  const int last = static_cast<int>(lines.size()) - 1;
  // The clamp covers a cue that _rebuildTeleprompterLines left past the end, as it re-parses
  // without adjusting cueIndex_. The reference stays valid below because the loop changes
  // participants, not lines.
  const QString& speaker = lines[static_cast<size_t>(std::clamp(cueIndex_, 0, last))].speakerId;
  const bool everyone = speaker == QLatin1String("all");
  for (size_t i = 0; i < participants_.size(); ++i) {
    const bool speaking = everyone || speaker == QStringLiteral("speaker_%1").arg(i + 1);
    participants_[i] = participants_[i].copyWith({.isSpeaking = speaking});
  }
}

void StudioController::_startCountdown() {
  // A countdown still running is stopped first, so two timers never count down the same field.
  if (countdownTimer_) countdownTimer_->cancel();
  teleprompterCountdown_ = kCountdownStart;
  // The field goes 3, 2, 1, 0, one step per tick, so playing starts on the third tick. Listeners
  // are notified on every tick to show the number.
  countdownTimer_ = timers_(kCountdownTick, [this] {
    --teleprompterCountdown_;
    if (teleprompterCountdown_ <= 0) {
      // Only cancelled here: the timer object is still running this tick.
      countdownTimer_->cancel();
      teleprompterCountdown_ = 0;
      if (teleprompterVisible_) teleprompterPlaying_ = true;
    }
    notifyListeners();
  });
}

bool StudioController::toggleTeleprompterVisibility() {
  if (teleprompterVisible_) {
    // Without this, a later tick would go on changing the count and notifying while the
    // teleprompter is hidden.
    if (countdownTimer_) countdownTimer_->cancel();
    teleprompterCountdown_ = 0;
    teleprompterVisible_ = false;
    teleprompterPlaying_ = false;
  } else {
    teleprompterVisible_ = true;
    teleprompterPlaying_ = false;
    // Playing stays off until the countdown ends; the tick that reaches zero turns it on.
    _startCountdown();
    _syncSpeakingIndicatorToCue();
  }
  notifyListeners();
  return true;
}

void StudioController::toggleTeleprompterPlay() {
  // Pressing play during the countdown starts at once. The timer has to stop, or its last tick
  // would set playing to true again after a pause.
  if (countdownTimer_) countdownTimer_->cancel();
  teleprompterCountdown_ = 0;
  teleprompterPlaying_ = !teleprompterPlaying_;
  notifyListeners();
}

void StudioController::advanceToNextSpeakerCue() {
  const int count = static_cast<int>(teleprompterScript_.lines.size());
  // Also keeps the modulo below from dividing by zero. With five lines, cue 4 moves to (4 + 1) % 5
  // = 0.
  if (count == 0) return;
  cueIndex_ = (cueIndex_ + 1) % count;
  _syncSpeakingIndicatorToCue();
  notifyListeners();
}

void StudioController::selectCueIndex(int index) {
  const int count = static_cast<int>(teleprompterScript_.lines.size());
  if (count == 0) return;
  cueIndex_ = std::clamp(index, 0, count - 1);
  _syncSpeakingIndicatorToCue();
  notifyListeners();
}

// --- Saved scripts ----------------------------------------------------------------------------------------------

bool StudioController::saveCurrentScript(const QString& name) {
  const QString trimmed = name.trimmed();
  const QString finalName = trimmed.isEmpty() ? QStringLiteral("Script ") : trimmed;
  std::map<QString, QString> entry{{kName, finalName}, {kText, teleprompterRawText_}};
  // The comparison is case-sensitive, so "Intro" and "intro" are two entries. Replacing in place
  // keeps the indexes of the other scripts.
  auto same = std::find_if(savedScripts_.begin(), savedScripts_.end(),
                           [&](const auto& e) { return entryValue(e, kName) == finalName; });
  if (same != savedScripts_.end()) *same = std::move(entry);
  else savedScripts_.push_back(std::move(entry));
  // Not awaited: listeners see the new list without waiting for storage, and a std::exception from
  // storing is logged inside the task.
  detach(_persistScripts());
  notifyListeners();
  return true;
}

void StudioController::loadSavedScript(int index) {
  if (index < 0 || index >= static_cast<int>(savedScripts_.size())) return;
  // Set before the update, which marks the speakers of the cue and notifies, so listeners see the
  // new text and its first line together. An entry without text loads as an empty script.
  cueIndex_ = 0;
  updateTeleprompterSettings(std::nullopt, entryValue(savedScripts_[static_cast<size_t>(index)], kText));
}

void StudioController::deleteSavedScript(int index) {
  if (index < 0 || index >= static_cast<int>(savedScripts_.size())) return;
  savedScripts_.erase(savedScripts_.begin() + index);
  detach(_persistScripts());
  notifyListeners();
}

// Both members are written for each entry, with an empty string for a missing one; an empty list
// gives "[]".
QString StudioController::encodeSavedScripts(const std::vector<std::map<QString, QString>>& scripts) {
  QString out = QStringLiteral("[");
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i > 0) out += QLatin1Char(',');
    out += QStringLiteral("{\"name\":") + jsonString(entryValue(scripts[i], kName)) + QStringLiteral(",\"text\":") +
           jsonString(entryValue(scripts[i], kText)) + QLatin1Char('}');
  }
  out += QLatin1Char(']');
  return out;
}

QCoro::Task<void> StudioController::_persistScripts() {
  // The coroutine holds its own share of the flag, because the controller may be destroyed during
  // the await and its members could then not be read.
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    // Encoded after the first await, so changes made to the list in the meantime are stored too.
    // No member is used after this second await, so the flag needs no further check.
    co_await prefs->setString(kSavedScripts, encodeSavedScripts(savedScripts_));
  } catch (const std::exception& e) {
    qDebug().noquote() << "studio: saved scripts not stored:" << e.what();
  }
}

QCoro::Task<void> StudioController::loadScripts() {
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    const std::optional<QString> stored = prefs->getString(kSavedScripts);
    // With nothing stored, or with text that is not a JSON array, the list in memory is left as it
    // is.
    if (!stored) co_return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
      qDebug().noquote() << "studio: saved scripts unreadable";
      co_return;
    }
    // Entries up to the first one that is not an object are kept; that one ends the reading unnotified.
    savedScripts_.clear();
    for (const QJsonValue& item : doc.array()) {
      if (!item.isObject()) {
        qDebug().noquote() << "studio: saved scripts end at an entry that is not an object";
        co_return;
      }
      const QJsonObject entry = item.toObject();
      auto text = [&](const QString& member) {
        const QJsonValue v = entry.value(member);
        // Missing and null members read as empty, and other simple values as their text: the
        // number 12 becomes "12".
        return v.isString() ? v.toString() : v.isUndefined() || v.isNull() ? QString() : v.toVariant().toString();
      };
      savedScripts_.push_back({{kName, text(kName)}, {kText, text(kText)}});
    }
    notifyListeners();
  } catch (const std::exception& e) {
    qDebug().noquote() << "studio: saved scripts not loaded:" << e.what();
  }
}

}  // namespace app
