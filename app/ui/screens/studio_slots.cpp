#include "app/ui/screens/studio_slots.h"

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/invite_modal.h"

namespace app {

// ---- feature carousel -------------------------------------------------------------------------------------

// FeatureCarousel(controller, actions.onPanels, actions.onAspect, actions.onDesign, parent) belongs here; it waits
// until the main column's fitting rule leaves room for its 100-high strip in the shortest windows.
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

QWidget* makeDesignPanel(StudioController* controller, DesignTab initialTab, bool inSheet, QWidget* parent) {
  return new DesignPanel(controller, initialTab, inSheet, parent);
}

// ---- invite dialog ----------------------------------------------------------------------------------------

void showInviteModal(QWidget* context, StudioController* controller) { InviteModal::show(context, controller); }

// ---- settings sheet ---------------------------------------------------------------------------------------

void installSettingsSheetHooks() {
  settingsSheetHooks().showInviteModal = [](QWidget* context, StudioController& controller) {
    InviteModal::show(context, &controller);
  };
}

}  // namespace app
