/*
 * Builds the feature carousel and the design panel on the screen's controller and puts each into
 * the screen's slot of that name. Without a controller nothing is built.
 */
#include "app/ui/screens/studio_look_slots.h"

#include <QDebug>
#include <QVBoxLayout>

#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/feature_carousel.h"

namespace app {

namespace {

// Makes the slot grow with its view. A fixed height, as PlaceholderSlot sets it, pins both minimum
// and maximum, so both are released first; the policy then lets the height follow the width. The
// slot must not have a layout yet.
void fill(QWidget* slot, QWidget* view, int spaceBelow) {
  if (!slot) return;
  slot->setMinimumHeight(0);
  slot->setMaximumHeight(QWIDGETSIZE_MAX);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  slot->setSizePolicy(policy);
  auto* box = new QVBoxLayout(slot);
  box->setContentsMargins(0, 0, 0, spaceBelow);
  box->setSpacing(0);
  view->setParent(slot);
  box->addWidget(view);
}

}  // namespace

void fillLookSlots(StudioScreen* screen) {
  StudioController* controller = screen->inputs().controller;
  if (!controller) return;
  // The sheets that the cards open come with the dock; until then a card says so in the log.
  auto* carousel = new FeatureCarousel(
      controller, [] { qDebug() << "[ui.studio] the panels sheet is not available yet"; },
      [] { qDebug() << "[ui.studio] the aspect sheet is not available yet"; },
      [](DesignTab tab) { qDebug() << "[ui.studio] the design sheet is not available yet" << toString(tab); });
  fill(screen->slot(QStringLiteral("carousel")), carousel, 0);
  fill(screen->slot(QStringLiteral("designPanel")), new DesignPanel(controller, DesignTab::lowerThirds, false), 0);
}

}  // namespace app
