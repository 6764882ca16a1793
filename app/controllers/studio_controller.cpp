/*
 * Keeps the studio's state (room code, theme, profile, recording settings and recording clock) and
 * notifies listeners when it changes. loadSettings fills the fields from the preferences and then
 * loads the scripts; later changes to saved settings are written back in the background. Three
 * names work together: ownName_ is the user's own and the one stored, accountName_ comes from a
 * signed-in account, and profileName_ is the one shown. Coroutines that wait for the preferences
 * check a shared alive flag before they touch members again.
 */
#include "app/controllers/studio_controller.h"

#include <QDebug>
#include <QRandomGenerator>

#include "app/facilities/preferences.h"

namespace app {
namespace {

const QString kHostRoomCode = QStringLiteral("host_room_code");
const QString kPrefDark = QStringLiteral("pref_dark");
const QString kPrefFollowSystem = QStringLiteral("pref_follow_system");
const QString kPrefQuality = QStringLiteral("pref_quality");
const QString kPrefVoice = QStringLiteral("pref_voice");
const QString kPrefPerPerson = QStringLiteral("pref_perperson");
const QString kPrefBrand = QStringLiteral("pref_brand");
const QString kPrefName = QStringLiteral("pref_name");
const QString kPrefTitle = QStringLiteral("pref_title");

// Both the timer's interval and the amount added per tick; the two must stay equal for the elapsed
// time to be right.
constexpr std::chrono::seconds kRecordingTick{1};

// A task started and left to run; any failure inside it is its own business.
void detach(QCoro::Task<void> task) { (void)task; }

}  // namespace

StudioController::StudioController(TimerFactory timers)
    : timers_(std::move(timers)),
      inviteService_(std::make_unique<FirebaseService>(QStringLiteral("LV-8492"))),
      announcements_(std::make_unique<AnnouncementService>()),
      teleprompterRawText_(TeleprompterScript::sampleRawText()) {
  participants_ = {
      Participant(QStringLiteral("speaker_1"), QStringLiteral("You"), QStringLiteral("Host"), {}, 0xFF7CE8FF,
                  std::nullopt, /*isHost=*/true, /*isSpeaking=*/true),
      Participant(QStringLiteral("speaker_2"), QStringLiteral("Guest 2"), QStringLiteral("Guest"), {}, 0xFFF59E0B),
  };
  _rebuildTeleprompterLines();
}

// Suspended coroutines hold their own reference to the flag, so they can learn that the controller
// is gone without reading its memory.
StudioController::~StudioController() { *alive_ = false; }

void StudioController::dispose() {
  if (recordingTimer_) recordingTimer_->cancel();
  recordingTimer_.reset();
  // A countdown must not tick into a controller that is going away.
  if (countdownTimer_) countdownTimer_->cancel();
  countdownTimer_.reset();
  // ChangeNotifier removes by handle only; handles count up from 1, so a fresh one bounds them all.
  const Handle last = addListener([] {});
  // The empty listener just added has the highest handle and goes as well: after three
  // registrations the loop runs from 1 to 4.
  for (Handle h = 1; h <= last; ++h) removeListener(h);
}

// --- Room code ------------------------------------------------------------------------------------------------

QString StudioController::_newRoomCode() {
  static const QString alphabet = QString::fromLatin1(kRoomCodeAlphabet);
  QString code;
  code.reserve(kRoomCodeLength);
  for (int i = 0; i < kRoomCodeLength; ++i) {
    // bounded leaves out its upper end, so the index always falls inside the alphabet.
    code += alphabet.at(static_cast<qsizetype>(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
  }
  return code;
}

void StudioController::setRoomCode(const QString& code) {
  // " ab12 " becomes "AB12". The code is not written to the preferences here, so a later
  // loadSettings goes by the stored one.
  roomCode_ = code.trimmed().toUpper();
  // The invite service has its own copy, which must match before listeners run.
  inviteService_->roomCode = roomCode_;
  notifyListeners();
}

// --- Brand colour as stored -----------------------------------------------------------------------------------

QRgb StudioController::brandFromStored(qint64 stored) { return static_cast<QRgb>(quint64(stored) & 0xFFFFFFFFu); }

// Stored as a non-negative number: 0xFF7CE8FF becomes 4286376191. Reading keeps the low 32 bits,
// so -8591105, the same bits as a signed value, gives the same colour.
qint64 StudioController::brandToStored(QRgb color) { return static_cast<qint64>(quint32(color)); }

// --- Settings -------------------------------------------------------------------------------------------------

QCoro::Task<void> StudioController::loadSettings() {
  // Copied into the coroutine's frame, because alive_ itself is a member and may be gone when the
  // coroutine resumes.
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    // A stored value of the wrong type is ignored on its own: the field keeps its value, the rest still load
    // (and the next save writes the field's value over it).
    auto read = [&](auto get) -> decltype(get()) {
      try {
        return get();
      } catch (const PreferenceTypeError& e) {
        qWarning().noquote() << "studio: setting ignored:" << e.what();
        return std::nullopt;
      }
    };

    std::optional<QString> code = read([&] { return prefs->getString(kHostRoomCode); });
    // An absent code, one of the wrong type and one of the wrong length all lead to a new code.
    if (!code || code->size() != kRoomCodeLength) {
      code = _newRoomCode();
      // The new code is used for this run whether or not it could be stored, and a failed write does not
      // keep the other stored settings from loading.
      try {
        auto storing = prefs->setString(kHostRoomCode, *code);
        co_await std::move(storing);
      } catch (const PreferencesError& e) {
        qWarning().noquote() << "studio: the new room code was not stored:" << e.what();
      }
      // Storing the code was another wait, so the controller may have gone in the meantime.
      if (!*alive) co_return;
    }
    roomCode_ = *code;
    inviteService_->roomCode = *code;

    // From here on nothing waits until the listeners are told, so they do not see half of the
    // loaded settings.
    if (auto v = read([&] { return prefs->getBool(kPrefDark); })) isDarkMode_ = *v;
    if (auto v = read([&] { return prefs->getBool(kPrefFollowSystem); })) followSystemTheme_ = *v;
    if (auto v = read([&] { return prefs->getInt(kPrefQuality); })) recordingQuality_ = static_cast<int>(*v);
    if (auto v = read([&] { return prefs->getBool(kPrefVoice); })) voiceCleanup_ = *v;
    if (auto v = read([&] { return prefs->getBool(kPrefPerPerson); })) perPersonRecording_ = *v;
    const std::optional<qint64> brand = read([&] { return prefs->getInt(kPrefBrand); });
    // Having no brand colour is a state of its own, stored as a missing entry, so absence clears
    // the field instead of leaving it.
    brandColor_ = brand ? std::optional<QRgb>(brandFromStored(*brand)) : std::nullopt;
    if (auto v = read([&] { return prefs->getString(kPrefName); })) {
      ownName_ = *v;
      if (!accountName_) profileName_ = *v;  // a signed-in account's name stays in front
    }
    if (auto v = read([&] { return prefs->getString(kPrefTitle); })) profileTitle_ = *v;

    // While the shown name is still the default, the first panel keeps the texts it has, even if a
    // title was stored.
    if (profileName_ != QLatin1String(kDefaultProfileName) && !participants_.empty()) {
      participants_[0] = participants_[0].copyWith({.name = profileName_, .title = profileTitle_});
    }
  } catch (const std::exception& e) {
    // Values read before the failure stay in place, and the listeners and the scripts still get
    // their turn below.
    qDebug().noquote() << "studio: settings not fully loaded:" << e.what();
  }
  if (!*alive) co_return;
  // Listeners hear of the settings before the scripts are loaded, so the theme and profile need
  // not wait for them.
  notifyListeners();
  co_await loadScripts();
}

// The fields are read after the preferences are available, so a save writes the values of that
// moment, which may be newer than those at the call.
QCoro::Task<void> StudioController::_savePrefs() {
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
    if (!*alive) co_return;
    // One rewrite of the file for the whole change, on the preferences' own writer thread.
    using Value = Preferences::Value;
    std::vector<Preferences::Change> changes;
    changes.emplace_back(kPrefDark, Value(isDarkMode_));
    changes.emplace_back(kPrefFollowSystem, Value(followSystemTheme_));
    changes.emplace_back(kPrefQuality, Value(qint64(recordingQuality_)));
    changes.emplace_back(kPrefVoice, Value(voiceCleanup_));
    changes.emplace_back(kPrefPerPerson, Value(perPersonRecording_));
    // A change without a value removes the entry, which loadSettings reads back as no brand
    // colour.
    changes.emplace_back(kPrefBrand, brandColor_ ? std::optional<Value>(Value(brandToStored(*brandColor_))) : std::nullopt);
    // The user's own name, not the shown one: with an account name in front, profileName_ would
    // put that name into the file.
    changes.emplace_back(kPrefName, Value(ownName_));
    changes.emplace_back(kPrefTitle, Value(profileTitle_));
    auto saving = prefs->setValues(std::move(changes));
    co_await std::move(saving);
  } catch (const std::exception& e) {
    qDebug().noquote() << "studio: settings not saved:" << e.what();
  }
}

// A QCoro task starts at once and runs on when its handle is dropped, so the caller does not wait.
// Failures are caught and logged inside _savePrefs.
void StudioController::savePrefsInBackground() { detach(_savePrefs()); }

// --- Theme ----------------------------------------------------------------------------------------------------

void StudioController::applySystemBrightness(Brightness brightness) {
  // Once the user has picked a theme by hand, changes of the system's brightness no longer count.
  if (!followSystemTheme_) return;
  const bool dark = brightness == Brightness::dark;
  if (dark == isDarkMode_) return;
  isDarkMode_ = dark;
  notifyListeners();
}

void StudioController::setFollowSystemTheme(bool on, Brightness brightness) {
  followSystemTheme_ = on;
  // Switching the option off leaves the present brightness as it is. Both fields are set before
  // the save starts, since it may read them before it returns.
  if (on) isDarkMode_ = brightness == Brightness::dark;
  savePrefsInBackground();
  notifyListeners();
}

void StudioController::toggleTheme() {
  // Following must end here, or the next applySystemBrightness could undo the user's choice.
  followSystemTheme_ = false;
  isDarkMode_ = !isDarkMode_;
  savePrefsInBackground();
  notifyListeners();
}

// --- Profile and recording settings ---------------------------------------------------------------------------

void StudioController::setProfile(std::optional<QString> name, std::optional<QString> title) {
  // A missing or blank name changes nothing. A given one becomes both the shown and the stored
  // name, even over an account's name; the participant panel is not touched here.
  if (name && !name->trimmed().isEmpty()) profileName_ = ownName_ = name->trimmed();
  if (title && !title->trimmed().isEmpty()) profileTitle_ = title->trimmed();
  savePrefsInBackground();
  notifyListeners();
}

void StudioController::adoptAccountName(const QString& name) {
  // Compared before accountName_ is overwritten. With no account yet, the empty optional differs
  // from whatever name comes in, so the first sign-in counts as new.
  const bool newAccount = accountName_ != name;
  accountName_ = name;
  profileName_ = name;
  // A name the user gives while signed in is kept in the preferences and on a panel edited by hand; only
  // an account that was not shown yet takes the own panel.
  if (!newAccount) return;
  showProfileOnOwnPanel();
  notifyListeners();
}

void StudioController::dropAccountName() {
  if (!accountName_) return;
  accountName_.reset();
  // The names are equal if the user gave a name while signed in, for setProfile sets both; the own
  // panel is then left alone.
  if (profileName_ == ownName_) return;
  profileName_ = ownName_;
  showProfileOnOwnPanel();
  notifyListeners();
}

void StudioController::forgetProfile() {
  accountName_.reset();
  // Goes further than dropAccountName, which falls back to the user's own name: here that name is
  // given up too.
  profileName_ = ownName_ = QString::fromLatin1(kDefaultProfileName);
  profileTitle_ = QStringLiteral("Guest");
  showProfileOnOwnPanel();
  // Removed rather than written as the defaults: nothing of the account stays in the file.
  [](std::shared_ptr<bool> alive) -> QCoro::Task<void> {
    // The flag comes in as a parameter because a coroutine's frame keeps its parameters, while a
    // capture would be destroyed with the temporary lambda at the end of the statement.
    try {
      std::shared_ptr<Preferences> prefs = co_await Preferences::getInstance();
      if (!*alive) co_return;
      auto removing = prefs->setValues({{kPrefName, std::nullopt}, {kPrefTitle, std::nullopt}});
      co_await std::move(removing);
    } catch (const std::exception& e) {
      qDebug().noquote() << "studio: the profile was not removed from the settings:" << e.what();
    }
  }(alive_);
  notifyListeners();
}

// Callers set the profile fields first and notify listeners afterwards. If ownSlot is outside the
// participant list, no panel changes and onIdentityChanged is not called.
void StudioController::showProfileOnOwnPanel() {
  if (ownSlot < 0 || ownSlot >= static_cast<int>(participants_.size())) return;
  auto& own = participants_[static_cast<size_t>(ownSlot)];
  own = own.copyWith({.name = profileName_, .title = profileTitle_});
  // Called after the panel is updated, so the callback finds the new name and title there.
  if (onIdentityChanged) onIdentityChanged();
}

void StudioController::setRecordingQuality(int quality) { setSavedSetting(recordingQuality_, quality); }

void StudioController::setPerPersonRecording(bool on) { setSavedSetting(perPersonRecording_, on); }

void StudioController::setVoiceCleanup(bool on) { setSavedSetting(voiceCleanup_, on); }

void StudioController::setBrandColor(std::optional<QRgb> color) { setSavedSetting(brandColor_, color); }

// --- Live session counters and flags --------------------------------------------------------------------------

void StudioController::setLiveCount(int count) {
  // An unchanged count stays silent, so repeated reports of the same number cost listeners
  // nothing.
  if (count == liveCount_) return;
  liveCount_ = count;
  notifyListeners();
}

// Unlike setLiveCount, this notifies even when the value is the same.
void StudioController::setCameraOn(bool on) {
  cameraOn_ = on;
  notifyListeners();
}

void StudioController::toggleMic() {
  micOn_ = !micOn_;
  notifyListeners();
}

// --- Recording clock ------------------------------------------------------------------------------------------

void StudioController::startRecording() {
  // A second start during a recording is ignored; otherwise it would set the running clock back to
  // zero.
  if (isRecording_) return;
  isRecording_ = true;
  recordingElapsed_ = std::chrono::seconds(0);
  if (recordingTimer_) recordingTimer_->cancel();
  // The callback holds a bare this, so the timer must be cancelled before the controller goes, as
  // dispose does.
  recordingTimer_ = timers_(kRecordingTick, [this] {
    // Counts ticks rather than reading a clock: after 90 ticks it shows 90 seconds, however late
    // they came.
    recordingElapsed_ += kRecordingTick;
    notifyListeners();
  });
  notifyListeners();
}

// The elapsed time is left standing, so the final length can still be read until the next
// startRecording resets it. Calling this with no recording running is allowed and still notifies.
void StudioController::markRecordingStopped() {
  if (recordingTimer_) recordingTimer_->cancel();
  recordingTimer_.reset();
  isRecording_ = false;
  notifyListeners();
}

}  // namespace app
