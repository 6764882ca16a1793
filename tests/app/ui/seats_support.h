// Shared pieces of the seat sheet, participant editor and invite dialog tests: four named panels, seats
// whose guests a test chooses, and readers of what a sheet shows.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "app/ui/kit/controls.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/widgets/seat_sheet.h"
#include "studio_fixture.h"

namespace seatstest {

inline void nameFourPanels(app::StudioController& c) {
  c.setPanelCount(4);
  c.editParticipant(0, QStringLiteral("Ada Lovelace"), QStringLiteral("Host"));
  c.editParticipant(1, QStringLiteral("Ben Ode"), QStringLiteral("Guest"));
  c.editParticipant(2, QStringLiteral("Dee Park"), QStringLiteral("Guest"));
  c.editParticipant(3, QStringLiteral("Cal Mora"), QStringLiteral("Guest"));
}

// Remote guests at the panels a test names; moves are recorded with whether a sheet was still open then.
struct FakeSeats {
  FakeSeats(uitest::StudioFixture& fixture, std::set<int> seated) : f(fixture), guests(std::move(seated)) {}
  app::PanelSeating seating(int ownSlot) {
    app::PanelSeating s;
    for (int p = 0; p < 4; ++p) {
      if (p != ownSlot) s.panels.push_back(p);
    }
    s.guestAt = [this](int p) { return guests.count(p) > 0; };
    s.moveGuest = [this](int from, int to) {
      moves.emplace_back(from, to);
      bool open = false;
      for (app::OverlayEntry* e : f.overlay->entries()) open |= e->kind() == app::OverlayEntry::Kind::sheet;
      sheetOpenAtMove.push_back(open);
    };
    return s;
  }
  uitest::StudioFixture& f;
  std::set<int> guests;
  std::vector<std::pair<int, int>> moves;
  std::vector<bool> sheetOpenAtMove;
};

inline QString sheetTitle(app::OverlayEntry* entry) {
  auto* t = entry->findChild<app::RoleText*>("seatSheetTitle");
  return t ? t->text() : QString();
}
inline std::vector<QString> tileLabels(app::OverlayEntry* entry) {
  std::vector<QString> labels;
  for (auto* t : entry->findChildren<app::SeatTile*>()) labels.push_back(t->label());
  return labels;
}
inline std::vector<QString> chipLabels(app::OverlayEntry* entry) {
  std::vector<QString> labels;
  for (auto* c : entry->findChildren<app::ChoiceChip*>()) labels.push_back(c->label());
  return labels;
}
inline app::SeatTile* tileNamed(app::OverlayEntry* entry, const QString& label) {
  for (auto* t : entry->findChildren<app::SeatTile*>()) {
    if (t->label() == label) return t;
  }
  return nullptr;
}
inline app::ChoiceChip* chipNamed(app::OverlayEntry* entry, const QString& label) {
  for (auto* c : entry->findChildren<app::ChoiceChip*>()) {
    if (c->label() == label) return c;
  }
  return nullptr;
}

}  // namespace seatstest
