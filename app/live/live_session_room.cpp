// Who sits where on the stage, and joining a room. Without a call there are no seats: only the own panel is
// occupied. The room call fills `seats` and `peerSlots`; until it exists a join does nothing.
#include <algorithm>

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/live/live_session.h"

namespace app {

std::optional<QString> LiveSession::_peerIdAt(int panel) const {
  if (!call) return std::nullopt;
  std::optional<QString> found;
  for (const auto& [sender, seat] : seats) {
    if (seat == panel) found = sender;  // the last in table order wins
  }
  return found;
}

bool LiveSession::isOccupied(int panel) const { return panel == ownSlot || _peerIdAt(panel).has_value(); }

bool LiveSession::guestAt(int panel) const { return panel != ownSlot && _peerIdAt(panel).has_value(); }

std::vector<int> LiveSession::seatTargets() const {
  std::vector<int> panels;
  for (int panel = 0; panel < 4; ++panel) {
    if (panel != ownSlot) panels.push_back(panel);
  }
  return panels;
}

void LiveSession::moveGuest(int from, int to) {
  if (to == from || to == ownSlot || to < 0 || to > 3) return;
  const std::optional<QString> guest = _peerIdAt(from);
  if (!guest) return;
  const std::optional<QString> other = _peerIdAt(to);
  seats[*guest] = to;
  if (other) seats[*other] = from;
  controller.ensurePanels(std::max(from, to) + 1);
  // The two panels swap names and titles; each keeps its other fields.
  const auto& people = controller.participants();
  if (from < int(people.size()) && to < int(people.size())) {
    const Participant atFrom = people[from];
    const Participant atTo = people[to];
    controller.replaceParticipant(to, atTo.copyWith({.name = atFrom.name(), .title = atFrom.title()}));
    controller.replaceParticipant(from, atFrom.copyWith({.name = atTo.name(), .title = atTo.title()}));
  }
  controller.notifyListeners();
  _notify();
}

QCoro::Task<void> LiveSession::joinRoom(QString code) {
  // The "LVREC " lines are the recording pipeline's own; this goes to the ordinary log.
  qInfo().noquote() << "live: join requested for a room code of" << code.trimmed().size() << "characters";
  co_return;
}

bool LiveSession::canAddCaptions() const { return false; }

QCoro::Task<void> LiveSession::addCaptions(QWidget*) { co_return; }

}  // namespace app
