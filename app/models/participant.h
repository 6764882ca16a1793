// One panel's person. Immutable: changed by copyWith, which keeps id, host flag and accent and recomputes the
// initials from the resulting name.
#pragma once

#include <optional>

#include <QRgb>
#include <QString>

namespace app {

class Participant {
 public:
  static constexpr QRgb kDefaultAccent = 0xFF6366F1;

  Participant(QString id, QString name, QString title, QString contactInfo = {}, QRgb accentColor = kDefaultAccent,
              std::optional<QString> avatarInitials = std::nullopt, bool isHost = false, bool isSpeaking = false,
              bool showLowerThird = true);

  const QString& id() const { return id_; }
  const QString& name() const { return name_; }
  const QString& title() const { return title_; }
  const QString& contactInfo() const { return contactInfo_; }
  bool isHost() const { return isHost_; }
  bool isSpeaking() const { return isSpeaking_; }
  bool showLowerThird() const { return showLowerThird_; }
  QRgb accentColor() const { return accentColor_; }
  const QString& avatarInitials() const { return avatarInitials_; }

  struct Changes {
    std::optional<QString> name = std::nullopt;
    std::optional<QString> title = std::nullopt;
    std::optional<QString> contactInfo = std::nullopt;
    std::optional<bool> isSpeaking = std::nullopt;
    std::optional<bool> showLowerThird = std::nullopt;
  };
  Participant copyWith(const Changes& changes) const;

  // One or two upper-case initials: first letters of the first and last word; "LV" for a blank name.
  static QString _computeInitials(const QString& name);

  bool operator==(const Participant&) const = default;

 private:
  QString id_;
  QString name_;
  QString title_;
  QString contactInfo_;
  QRgb accentColor_;
  QString avatarInitials_;
  bool isHost_;
  bool isSpeaking_;
  bool showLowerThird_;
};

}  // namespace app
