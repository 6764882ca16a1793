// The teleprompter script's storage in the studio controller: parsing with the participants' names and reading
// the saved scripts.
#include "app/controllers/studio_controller.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/facilities/preferences.h"

namespace app {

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
  script.fontSize = scriptBuilt_ ? teleprompterScript_.fontSize : 22;
  teleprompterScript_ = std::move(script);
  scriptBuilt_ = true;
}

QCoro::Task<void> StudioController::loadScripts() {
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    const std::optional<QString> stored = prefs->getString(QStringLiteral("saved_scripts"));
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
      auto text = [&](const char* member) {
        const QJsonValue v = entry.value(QLatin1String(member));
        return v.isString() ? v.toString() : v.isUndefined() || v.isNull() ? QString() : v.toVariant().toString();
      };
      savedScripts_.push_back({{QStringLiteral("name"), text("name")}, {QStringLiteral("text"), text("text")}});
    }
    notifyListeners();
  } catch (const std::exception& e) {
    qDebug().noquote() << "studio: saved scripts not loaded:" << e.what();
  }
}

}  // namespace app
