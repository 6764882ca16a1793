#include "app/ui/screens/studio_slots.h"

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/invite_modal.h"

namespace app {

// ---- feature carousel -------------------------------------------------------------------------------------

QWidget* makeFeatureCarousel(StudioController*, CarouselActions, QWidget* parent) {
  return new PlaceholderSlot(QStringLiteral("carousel"), 0, parent);
}

// ---- teleprompter -----------------------------------------------------------------------------------------

QWidget* makeTeleprompterOverlay(StudioController*, QWidget* parent) {
  return new PlaceholderSlot(QStringLiteral("teleprompter"), 0, parent);
}

void toggleTeleprompterVisibility(StudioController&) {
  qDebug() << "[ui.studio] the teleprompter is not available yet";
}

// ---- design panel -----------------------------------------------------------------------------------------

QWidget* makeDesignPanel(StudioController*, DesignTab, bool inSheet, QWidget* parent) {
  return new PlaceholderSlot(QStringLiteral("designPanel"), inSheet ? 360 : 520, parent);
}

// ---- invite dialog ----------------------------------------------------------------------------------------

void showInviteModal(QWidget* context, StudioController* controller) { InviteModal::show(context, controller); }

}  // namespace app
