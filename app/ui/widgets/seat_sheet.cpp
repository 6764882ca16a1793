/*
 * Builds the bottom sheet for one stage panel and draws the tappable rows in it. showSeatSheet
 * sorts the panel into own, guest or empty, collects the other panels as move targets, and adds
 * the matching title, tiles and chips. Their actions are wrapped by closeThen and lead to the name
 * dialog, the invite modal or the caller's moveGuest. Since taps come after the function has
 * returned, the callbacks hold copies and guarded pointers, not references to its arguments or
 * locals.
 */
#include "app/ui/widgets/seat_sheet.h"

#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/screens/studio_sheets.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/invite_modal.h"
#include "app/ui/widgets/participant_editor.h"

namespace app {

namespace {

// Text begins at 48: 8 of margin, the 24 icon and a gap of 16. The minimum height of 52 is the
// icon with 14 above and below.
constexpr double kTileIcon = 24, kTileLeft = 8, kTileTextLeft = 48, kTilePadV = 14, kTileMinHeight = 52;
constexpr int kChipSpacing = 8;

QFont tileFont() { return uiFont(15, 800); }

QString panelNumber(int panel) { return QString::number(panel + 1); }

}  // namespace

// ---- SeatTile --------------------------------------------------------------------------------------------

SeatTile::SeatTile(char16_t icon, bool accentIcon, QString label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(icon), accentIcon_(accentIcon), label_(std::move(label)), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("seatTile"));
  setCursor(Qt::PointingHandCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  makeTappable(this, label_, [this] {
    if (onTap_) onTap_();
  }, {QAccessible::Button, [] { return 14.0; }, {}});
}

// The label wraps in what the icon and margins leave: at width 360 that is 304. A wrapped text 40
// high gives 40 + 28 = 68, while one of 24 or less stays at 52. Rounding up keeps the last line
// from being cut. paintEvent must use the same font and margins, or the text no longer fits the
// height given here.
int SeatTile::heightForWidth(int width) const {
  const QFontMetricsF fm(tileFont());
  const double textW = std::max(1.0, width - kTileTextLeft - kTileLeft);
  const double textH = fm.boundingRect(QRectF(0, 0, textW, 1e6), Qt::TextWordWrap, label_).height();
  return int(std::ceil(std::max(kTileMinHeight, textH + 2 * kTilePadV)));
}

void SeatTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  if (underMouse()) paintRoundedBox(p, QRectF(rect()), 14, withAlpha(pal.text, 0.06), Qt::transparent, 0);
  paintIcon(p, QRectF(kTileLeft, (height() - kTileIcon) / 2.0, kTileIcon, kTileIcon), icon_, kTileIcon,
            accentIcon_ ? pal.accent : pal.text);
  p.setFont(tileFont());
  p.setPen(pal.text);
  p.drawText(QRectF(kTileTextLeft, 0, width() - kTileTextLeft - kTileLeft, height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, label_);
}

void SeatTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !onTap_) return;
  // Copied to the stack first: if closing destroys this tile, onTap_ goes with it, and the copy
  // keeps the running closure and its captures alive.
  auto action = onTap_;  // the action closes the sheet that holds this tile
  action();
}

// ---- showSeatSheet ---------------------------------------------------------------------------------------

OverlayEntry* showSeatSheet(QWidget* context, StudioController* controller, int panel, const PanelSeating& seating) {
  OverlayHost* host = context ? OverlayHost::of(context) : nullptr;
  if (!host || !controller) return nullptr;

  // Fixed now: later changes of the call do not change what this sheet offers.
  const bool mine = controller->ownSlot == panel;
  const bool guest = seating.guestAt && seating.guestAt(panel);
  std::vector<int> targets;
  for (int m : seating.panels) {
    if (m != panel) targets.push_back(m);
  }
  auto nameAt = [controller](int i) {
    const auto& people = controller->participants();
    return i >= 0 && i < int(people.size()) ? people[size_t(i)].name() : QString();
  };
  const std::function<bool(int)> guestAt = seating.guestAt;
  // Copied because seating is a reference to the caller's object, which may be gone by the time a
  // tile or chip is tapped.
  const std::function<void(int, int)> moveGuest = seating.moveGuest;

  auto* sheet = new ScrollingSheet(argb(kSheetDarkFill), argb(kSheetLightFill), false, QMargins(20, 22, 20, 20), false);
  sheet->setObjectName(QStringLiteral("seatSheet"));
  QPointer<ScrollingSheet> sheetRef(sheet);
  // The name dialog and the invite modal open from this widget; if it has been destroyed
  // meanwhile, the pointer is null and they are not opened.
  QPointer<QWidget> origin(context);
  // Every tile and chip: the sheet closes first, then the action runs.
  auto closeThen = [sheetRef](std::function<void()> action) {
    // If the sheet is already gone, closing is skipped but the action still runs.
    return [sheetRef, action = std::move(action)] {
      if (sheetRef) sheetRef->closeSheet();
      action();
    };
  };

  const QString number = panelNumber(panel);
  // One's own panel is tested first, so it wins over guest. For panel 1 all three titles begin
  // with "Panel 2".
  const QString title = mine    ? QStringLiteral("Panel ") + number + QStringLiteral(" (you)")
                        : guest ? QStringLiteral("Panel ") + number + QStringLiteral(": ") + nameAt(panel)
                                : QStringLiteral("Panel ") + number + QStringLiteral(" is empty");
  makeAccessible(sheet, QAccessible::Dialog, title);
  auto* titleText = new RoleText(title, uiFont(18, 900), RoleText::textRole);
  titleText->setObjectName(QStringLiteral("seatSheetTitle"));
  sheet->addWidget(titleText);
  sheet->addSpace(10);

  if (mine || guest) {
    sheet->addWidget(new SeatTile(Icons::edit, true, QStringLiteral("Edit name & title"),
                                  closeThen([origin, controller, panel] {
                                    if (origin) showParticipantDialog(origin, controller, panel);
                                  })));
    // Only a guest can be moved from here; one's own panel gets the edit tile alone, and without
    // other panels the label is left out too.
    if (guest && !targets.empty()) {
      sheet->addSpace(10);
      auto* label = new RoleText(QStringLiteral("Move to panel"), uiFont(13, 800), RoleText::mutedRole);
      label->setObjectName(QStringLiteral("moveToPanel"));
      sheet->addWidget(label);
      sheet->addSpace(8);
      auto* chips = new QWidget();
      chips->setObjectName(QStringLiteral("moveChips"));
      auto* flow = new FlowLayout(chips, kChipSpacing, false);
      flow->setContentsMargins(0, 0, 0, 0);
      for (int m : targets) {
        QString text = QStringLiteral("Panel ") + panelNumber(m);
        if (guestAt && guestAt(m)) text += QStringLiteral(" (swap with ") + nameAt(m) + QStringLiteral(")");
        // moveGuest takes the source first: from panel 0, the chip "Panel 3" calls moveGuest(0,
        // 2). m is captured by value, so each chip keeps its own target.
        auto act = closeThen([moveGuest, panel, m] {
          if (moveGuest) moveGuest(panel, m);
        });
        auto* chip = new ChoiceChip(text, false, act, chips);
        makeTappable(chip, text, act, {QAccessible::Button, [] { return 10.0; }, {}});
        flow->addWidget(chip);
      }
      sheet->addWidget(chips);
    }
  } else {
    auto* help = new RoleText(QStringLiteral("Nobody is here yet. Share your room code ") + controller->roomCode() +
                                  QStringLiteral(" or create an invite link. A guest who joins takes the first free "
                                                 "panel, and you can move them afterwards."),
                              uiFont(13, 400), RoleText::mutedRole);
    help->setObjectName(QStringLiteral("emptyPanelHelp"));
    sheet->addWidget(help);
    sheet->addSpace(10);
    sheet->addWidget(new SeatTile(Icons::personAdd, false, QStringLiteral("Invite a guest"),
                                  closeThen([origin, controller] {
                                    if (origin) InviteModal::show(origin, controller);
                                  })));
    // Here the sheet's panel is the destination, so the arguments swap places: a guest in panel 2
    // comes to the empty panel 0 by moveGuest(2, 0). Panels without a guest are passed over, and
    // all of them are when guestAt is unset.
    for (int m : targets) {
      if (!guestAt || !guestAt(m)) continue;
      sheet->addWidget(new SeatTile(Icons::swap, false,
                                    QStringLiteral("Move ") + nameAt(m) + QStringLiteral(" here (from panel ") +
                                        panelNumber(m) + QStringLiteral(")"),
                                    closeThen([moveGuest, m, panel] {
                                      if (moveGuest) moveGuest(m, panel);
                                    })));
    }
  }

  SheetOptions options;
  options.maxWidth = kSheetMaxWidth;
  return host->showBottomSheet(sheet, std::move(options));
}

}  // namespace app
