// Participants and panels of the studio controller, and the invite link.
#include "app/controllers/studio_controller.h"

#include <algorithm>
#include <array>

namespace app {
namespace {

constexpr std::array<QRgb, 4> kAccentPalette = {0xFF7CE8FF, 0xFFF59E0B, 0xFF10B981, 0xFFEC4899};

// The stage holds one to four panels: 0 becomes 1, 9 becomes 4.
int clampPanels(int count) { return std::clamp(count, 1, 4); }

// Numbers are shown from 1, so index 2 gives "Guest 3".
StudioController::NewPanel guestPanel(int index) {
  return {QStringLiteral("Guest %1").arg(index + 1), QStringLiteral("Guest"), {}};
}

// Sample guests, so that a bigger stage shows how it will look.
StudioController::NewPanel sampleGuestPanel(int index) {
  // Index 2 has its own sample; any other index gets the one below.
  if (index == 2) {
    return {QStringLiteral("Maya Chen"), QStringLiteral("Product Strategist"), QStringLiteral("maya.chen@example.com")};
  }
  return {QStringLiteral("Daniel Okafor"), QStringLiteral("Tech Analyst"), QStringLiteral("+1 555 0142")};
}

}  // namespace

// Only ever appends: with a smaller panelCount_ the loop does not run and the surplus entries
// stay. Going from two entries to a panelCount_ of 4 adds speaker_3 and speaker_4. These ids count
// from 1 and must keep the form that speakerLabels and _syncSpeakingIndicatorToCue build.
void StudioController::growParticipants(NewPanel (*panelFor)(int index)) {
  while (static_cast<int>(participants_.size()) < panelCount_) {
    const int i = static_cast<int>(participants_.size());
    NewPanel entry = panelFor(i);
    participants_.emplace_back(QStringLiteral("speaker_%1").arg(i + 1), std::move(entry.name),
                               std::move(entry.title), std::move(entry.contactInfo),
                               kAccentPalette[static_cast<size_t>(i % 4)]);
  }
}

// Lowering the count hides panels without erasing them, so their entries reappear when it rises
// again. The list grows before the teleprompter is parsed, because the parse takes its labels from
// the participants.
bool StudioController::setPanelCount(int count) {
  panelCount_ = clampPanels(count);
  growParticipants(sampleGuestPanel);
  _rebuildTeleprompterLines();
  notifyListeners();
  return true;
}

void StudioController::ensurePanels(int count) {
  const int n = clampPanels(count);
  // Never lowers the count; when there are enough panels already, nothing is re-parsed and no
  // listener runs.
  if (panelCount_ >= n) return;
  panelCount_ = n;
  growParticipants(guestPanel);
  _rebuildTeleprompterLines();
  notifyListeners();
}

// Unlike ensurePanels this also lowers the count, and unlike setPanelCount new entries get plain
// guest names, not samples.
void StudioController::setPanelsTo(int count) {
  panelCount_ = clampPanels(count);
  growParticipants(guestPanel);
  _rebuildTeleprompterLines();
  notifyListeners();
}

// Puts back just the name and title; the other fields of the entry stay. Does not notify, so the
// caller has to.
void StudioController::resetParticipantSlot(int index) {
  if (index < 0 || index >= static_cast<int>(participants_.size())) return;
  const NewPanel defaults = index == 0 ? NewPanel{QStringLiteral("You"), QStringLiteral("Host"), {}} : guestPanel(index);
  auto& slot = participants_[static_cast<size_t>(index)];
  slot = slot.copyWith({.name = defaults.name, .title = defaults.title});
}

std::vector<Participant> StudioController::visibleParticipants() const {
  // The list may be longer than panelCount_ after the count was lowered; taking the smaller of the
  // two also keeps the end iterator inside the list.
  const auto n = std::min(participants_.size(), static_cast<size_t>(panelCount_));
  return {participants_.begin(), participants_.begin() + static_cast<std::ptrdiff_t>(n)};
}

void StudioController::replaceParticipant(int index, const Participant& participant) {
  if (index < 0 || index >= static_cast<int>(participants_.size())) return;
  participants_[static_cast<size_t>(index)] = participant;
}

void StudioController::editParticipant(int index, std::optional<QString> name, std::optional<QString> title) {
  if (index < 0 || index >= static_cast<int>(participants_.size())) return;
  if (name) name = name->trimmed();
  if (title) title = title->trimmed();
  Participant::Changes changes;
  // A blank name is ignored and the old one stays, whereas a blank title clears the title.
  if (name && !name->isEmpty()) changes.name = *name;
  changes.title = title;  // a given title replaces the line, also when blank
  auto& slot = participants_[static_cast<size_t>(index)];
  slot = slot.copyWith(changes);
  if (index == ownSlot) {
    // A name typed on the own panel becomes both the shown profile name and the user's saved one.
    if (name && !name->isEmpty()) profileName_ = ownName_ = *name;
    if (title) profileTitle_ = *title;
    savePrefsInBackground();
    // The callback may be unset, and calling an empty std::function throws. It runs after the
    // profile fields are updated, so it can read the new values.
    if (onIdentityChanged) onIdentityChanged();
  }
  notifyListeners();
}

void StudioController::updateParticipantDetails(int index, bool showLowerThird) {
  if (index < 0 || index >= static_cast<int>(participants_.size())) return;
  auto& slot = participants_[static_cast<size_t>(index)];
  slot = slot.copyWith({.showLowerThird = showLowerThird});
  _rebuildTeleprompterLines();
  notifyListeners();
}

QCoro::Task<QString> StudioController::inviteParticipantByContact(QString contact, QString name, QString title) {
  const QString trimmedName = name.trimmed();
  const QString trimmedTitle = title.trimmed();
  const QString trimmedContact = contact.trimmed();
  if (panelCount_ < 4) {
    setPanelCount(panelCount_ + 1);
    // Taken after setPanelCount, since growing the vector can move its entries and leave an
    // earlier reference dangling. With three panels the count becomes 4, the entry is index 3 and
    // a blank name gives "Guest 4".
    auto& slot = participants_[static_cast<size_t>(panelCount_ - 1)];
    slot = slot.copyWith({
        .name = trimmedName.isEmpty() ? QStringLiteral("Guest %1").arg(panelCount_) : trimmedName,
        .title = trimmedTitle.isEmpty() ? QStringLiteral("Guest Speaker") : trimmedTitle,
        .contactInfo = trimmedContact,
    });
  } else {
    // With all four panels in use the second one is reused; blank fields keep what it already
    // shows, but the contact is always replaced.
    auto& slot = participants_[1];
    slot = slot.copyWith({
        .name = trimmedName.isEmpty() ? slot.name() : trimmedName,
        .title = trimmedTitle.isEmpty() ? slot.title() : trimmedTitle,
        .contactInfo = trimmedContact,
    });
  }
  _rebuildTeleprompterLines();
  notifyListeners();
  // The service trims the contact; the call is made before this coroutine first suspends.
  co_return co_await inviteService_->sendParticipantInvite(contact);
}

}  // namespace app
