// The studio's one observable state: participants and panels, look, teleprompter, profile, settings, room
// code, the live session's counters and flags, and the recording clock.
//
// Everything runs on the UI thread. Operations that change state notify the listeners synchronously before
// they return. Settings are kept in the module's preferences (app/facilities/preferences.h); saves are
// started and not awaited, and each write uses the field's value at the moment of that write.
//
// Split by topic: studio_controller.cpp (construction, settings, theme, profile, counters, clock),
// studio_controller_participants.cpp, studio_controller_look.cpp, studio_controller_scripts.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QRgb>
#include <QString>
#include <QCoro/QCoroTask>

#include "app/core/change_notifier.h"
#include "app/core/periodic_timer.h"
#include "app/models/lighting_settings.h"
#include "app/models/lower_third_style.h"
#include "app/models/participant.h"
#include "app/models/teleprompter_script.h"
#include "app/services/announcement_service.h"
#include "app/services/firebase_service.h"

namespace app {

enum class Brightness { light, dark };

class StudioController : public ChangeNotifier {
 public:
  static constexpr const char* kRoomCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static constexpr int kRoomCodeLength = 6;
  static constexpr const char* kDefaultProfileName = "Lumenvale Guest";

  // Timers (the recording clock, the teleprompter countdown) come from the factory; by default QTimers.
  explicit StudioController(TimerFactory timers = QtPeriodicTimer::factory());
  ~StudioController() override;

  // --- Fields the live session writes directly -------------------------------------------------------------
  int ownSlot = 0;                           // the panel index that is one's own
  std::function<void()> onIdentityChanged;   // run when the own panel's name or title is edited

  // --- State (read) ------------------------------------------------------------------------------------------
  FirebaseService& inviteService() { return *inviteService_; }
  AnnouncementService& announcements() { return *announcements_; }
  bool isDarkMode() const { return isDarkMode_; }
  bool followSystemTheme() const { return followSystemTheme_; }
  bool micOn() const { return micOn_; }
  bool cameraOn() const { return cameraOn_; }
  const QString& roomCode() const { return roomCode_; }
  const QString& profileName() const { return profileName_; }
  const QString& profileTitle() const { return profileTitle_; }
  int recordingQuality() const { return recordingQuality_; }
  bool perPersonRecording() const { return perPersonRecording_; }
  bool voiceCleanup() const { return voiceCleanup_; }
  std::optional<QRgb> brandColor() const { return brandColor_; }
  int liveCount() const { return liveCount_; }
  StudioAspectRatio aspectRatio() const { return aspectRatio_; }
  const std::vector<Participant>& participants() const { return participants_; }
  int panelCount() const { return panelCount_; }
  const LightingSettings& lighting() const { return lighting_; }
  LowerThirdTemplateId lowerThirdTemplate() const { return lowerThirdTemplate_; }
  bool showLowerThirds() const { return showLowerThirds_; }
  bool teleprompterVisible() const { return teleprompterVisible_; }
  bool teleprompterPlaying() const { return teleprompterPlaying_; }
  int cueIndex() const { return cueIndex_; }
  const QString& teleprompterRawText() const { return teleprompterRawText_; }
  const TeleprompterScript& teleprompterScript() const { return teleprompterScript_; }
  bool isRecording() const { return isRecording_; }
  std::chrono::seconds recordingElapsed() const { return recordingElapsed_; }
  int teleprompterCountdown() const { return teleprompterCountdown_; }
  const std::vector<std::map<QString, QString>>& savedScripts() const { return savedScripts_; }
  bool scriptBuilt() const { return scriptBuilt_; }

  // --- Settings, theme, profile ------------------------------------------------------------------------------
  // Reads the room code and the settings, notifies once, then loads the saved scripts. Never throws.
  QCoro::Task<void> loadSettings();
  void applySystemBrightness(Brightness brightness);
  void setFollowSystemTheme(bool on, Brightness brightness);
  void toggleTheme();
  void setProfile(std::optional<QString> name, std::optional<QString> title);
  // The sign-in gate: a named account is signed in. Its display name becomes the profile name; it is not
  // saved (pref_name keeps the user's own text). An account not shown before also takes the own panel at
  // once, and only then are the listeners notified.
  void adoptAccountName(const QString& name);
  // The sign-in gate: no named account is signed in (signed out, a guest, an account without a name). An
  // account's name that was shown gives way to the user's own profile; otherwise nothing happens.
  void dropAccountName();
  // An account was deleted on this device: its name and title go, from memory and from the preferences,
  // and the profile is the guest's again. Notifies.
  void forgetProfile();
  void setRecordingQuality(int quality);
  void setPerPersonRecording(bool on);
  void setVoiceCleanup(bool on);
  void setBrandColor(std::optional<QRgb> color);
  void setRoomCode(const QString& code);

  // --- Live session counters and flags -----------------------------------------------------------------------
  void setLiveCount(int count);
  void setCameraOn(bool on);
  void toggleMic();

  // --- Recording clock ---------------------------------------------------------------------------------------
  void startRecording();
  void markRecordingStopped();

  // --- Participants and panels -------------------------------------------------------------------------------
  bool setPanelCount(int count);
  void ensurePanels(int count);
  void setPanelsTo(int count);
  void resetParticipantSlot(int index);
  std::vector<Participant> visibleParticipants() const;
  void editParticipant(int index, std::optional<QString> name, std::optional<QString> title);
  void updateParticipantDetails(int index, bool showLowerThird);
  QCoro::Task<QString> inviteParticipantByContact(QString contact, QString name, QString title);
  // Replaces one entry without notifying (the live session seats guests, then notifies); out of range: nothing.
  void replaceParticipant(int index, const Participant& participant);

  // --- Look --------------------------------------------------------------------------------------------------
  void setAspectRatio(StudioAspectRatio ratio);
  bool selectLowerThirdTemplate(const LowerThirdStyle& style);
  void toggleGlobalLowerThirds();
  LowerThirdStyle currentLowerThirdStyle() const;
  bool setVirtualBackground(VirtualBackgroundMode mode);
  void updateLighting(std::optional<double> beautySmoothing, std::optional<double> brightness,
                      std::optional<double> contrast, std::optional<double> exposure, std::optional<double> warmth);
  void resetLighting();
  void toggleBeautyEffect();

  // --- Teleprompter (studio_controller_scripts.cpp) ----------------------------------------------------------
  // Re-parses the raw text with the participants' names as labels; no notification.
  void _rebuildTeleprompterLines();
  // New raw text and/or font size (not limited here), re-parse; a cue past the end goes back to 0; marks the
  // speakers of the cue; notifies.
  void updateTeleprompterSettings(std::optional<double> fontSize, std::optional<QString> newRawText = std::nullopt);
  // Hides the teleprompter, or shows it and starts the three-second countdown; notifies; always true.
  bool toggleTeleprompterVisibility();
  // Ends a running countdown and flips playing; notifies.
  void toggleTeleprompterPlay();
  // The next line, wrapping to the first; nothing without lines.
  void advanceToNextSpeakerCue();
  // Jumps to a line (clamped into the script); nothing without lines.
  void selectCueIndex(int index);
  // Saves the raw text under the trimmed name ("Script " when blank); an entry of exactly that name is
  // replaced in place, else the entry is appended. Stored in the background; notifies; always true.
  bool saveCurrentScript(const QString& name);
  // Makes a saved script current from its first line; an index out of range does nothing.
  void loadSavedScript(int index);
  // Removes a saved script and stores the list; an index out of range does nothing.
  void deleteSavedScript(int index);
  // Reads the saved scripts from the preferences; notifies when a list was found.
  QCoro::Task<void> loadScripts();
  // The stored form of a saved-script list: a JSON array of {"name", "text"} objects in that member order,
  // without whitespace.
  static QString encodeSavedScripts(const std::vector<std::map<QString, QString>>& scripts);

  // Cancels the clocks and drops every listener. The controller stays readable.
  void dispose();

  // A new six-character code from the room-code alphabet, drawn from the system's secure random source.
  static QString _newRoomCode();
  // The colour kept under pref_brand, both ways.
  static QRgb brandFromStored(qint64 stored);
  static qint64 brandToStored(QRgb color);

  // Name, title and contact of a panel added to the list.
  struct NewPanel {
    QString name;
    QString title;
    QString contactInfo;
  };

 private:
  QCoro::Task<void> _savePrefs();
  void savePrefsInBackground();
  // Sets one saved setting, saves, notifies.
  template <class T>
  void setSavedSetting(T& field, T value) {
    field = std::move(value);
    savePrefsInBackground();
    notifyListeners();
  }
  // The own panel shows the profile's name and title; the running call hears of it.
  void showProfileOnOwnPanel();
  // Appends entries while the list is shorter than panelCount_, named by panelFor(index).
  void growParticipants(NewPanel (*panelFor)(int index));
  std::map<QString, QString> speakerLabels() const;
  // Teleprompter internals: marking the cue's speakers (no notification), the countdown, storing the list.
  void _syncSpeakingIndicatorToCue();
  void _startCountdown();
  QCoro::Task<void> _persistScripts();

  TimerFactory timers_;
  std::unique_ptr<FirebaseService> inviteService_;
  std::unique_ptr<AnnouncementService> announcements_;
  bool isDarkMode_ = true;
  bool followSystemTheme_ = false;
  bool micOn_ = true;
  bool cameraOn_ = false;
  QString roomCode_ = QStringLiteral("LV8492");
  QString profileName_ = QString::fromLatin1(kDefaultProfileName);
  QString profileTitle_ = QStringLiteral("Guest");
  // The user's own name, as pref_name keeps it; profileName_ differs only while an account's name is shown.
  QString ownName_ = QString::fromLatin1(kDefaultProfileName);
  std::optional<QString> accountName_;  // the account's name being shown, if any
  int recordingQuality_ = 0;
  bool perPersonRecording_ = true;
  bool voiceCleanup_ = false;
  std::optional<QRgb> brandColor_;
  int liveCount_ = 0;
  StudioAspectRatio aspectRatio_ = StudioAspectRatio::landscape16x9;
  std::vector<Participant> participants_;
  int panelCount_ = 2;
  LightingSettings lighting_;
  LowerThirdTemplateId lowerThirdTemplate_ = LowerThirdTemplateId::cleanMinimal;
  bool showLowerThirds_ = true;
  bool teleprompterVisible_ = false;
  bool teleprompterPlaying_ = false;
  int cueIndex_ = 0;
  QString teleprompterRawText_;
  TeleprompterScript teleprompterScript_;
  bool isRecording_ = false;
  std::chrono::seconds recordingElapsed_{0};
  std::unique_ptr<PeriodicTimer> recordingTimer_;
  int teleprompterCountdown_ = 0;
  std::unique_ptr<PeriodicTimer> countdownTimer_;
  std::vector<std::map<QString, QString>> savedScripts_;
  bool scriptBuilt_ = false;
  // Lets pending saves and loads know whether the controller still exists after an await.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app
