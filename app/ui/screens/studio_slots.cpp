#include "app/ui/screens/studio_slots.h"

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/feature_carousel.h"

namespace app {

// ---- feature carousel -------------------------------------------------------------------------------------

QWidget* makeFeatureCarousel(StudioController* controller, CarouselActions actions, QWidget* parent) {
  return new FeatureCarousel(controller, std::move(actions.onPanels), std::move(actions.onAspect),
                             std::move(actions.onDesign), parent);
}

// ---- teleprompter -----------------------------------------------------------------------------------------

QWidget* makeTeleprompterOverlay(StudioController*, QWidget* parent) {
  return new PlaceholderSlot(QStringLiteral("teleprompter"), 0, parent);
}

void toggleTeleprompterVisibility(StudioController&) {
  qDebug() << "[ui.studio] the teleprompter is not available yet";
}

// ---- design panel -----------------------------------------------------------------------------------------

QWidget* makeDesignPanel(StudioController* controller, DesignTab initialTab, bool inSheet, QWidget* parent) {
  return new DesignPanel(controller, initialTab, inSheet, parent);
}

// ---- seat sheet -------------------------------------------------------------------------------------------

void showSeatSheet(QWidget*, StudioController*, int panel, const PanelSeating&) {
  qDebug() << "[ui.studio] seat sheet for panel" << panel << "is not available yet";
}

// ---- invite dialog ----------------------------------------------------------------------------------------

void showInviteModal(QWidget*, StudioController*) {
  qDebug() << "[ui.studio] the invite dialog is not available yet";
}

}  // namespace app
