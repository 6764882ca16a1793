#include "app/ui/screens/studio_slots.h"

#include <QDebug>

#include "app/controllers/studio_controller.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/screens/studio_screen.h"
#include "app/ui/screens/settings_sheet.h"
#include "app/ui/widgets/announcement_ui.h"
#include "app/ui/widgets/bug_report_dialog.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/feature_carousel.h"
#include "app/ui/widgets/invite_modal.h"
#include "app/ui/widgets/teleprompter_overlay.h"

namespace app {

// ---- settings sheet ---------------------------------------------------------------------------------------

void fillSettingsSheetHooks() {
  SettingsSheetHooks& hooks = settingsSheetHooks();
  hooks.showAnnouncementList = [](QWidget* context, AnnouncementService& news) { showAnnouncementList(context, news); };
  hooks.hasUnreadAnnouncements = [](AnnouncementService& news) { return !news.unread().empty(); };
  hooks.showBugReportDialog = [](QWidget* context) { showBugReportDialog(context); };
}

// ---- announcements ----------------------------------------------------------------------------------------

QWidget* makeAnnouncementBanner(StudioController* controller, QWidget* parent) {
  if (!controller) return new PlaceholderSlot(QStringLiteral("announcements"), 0, parent);
  auto* banner = new AnnouncementBanner(&controller->announcements(), parent);
  return banner;
}

// ---- feature carousel -------------------------------------------------------------------------------------

QWidget* makeFeatureCarousel(StudioController* controller, CarouselActions actions, QWidget* parent) {
  return new FeatureCarousel(controller, std::move(actions.onPanels), std::move(actions.onAspect),
                             std::move(actions.onDesign), parent);
}

// ---- teleprompter -----------------------------------------------------------------------------------------

QWidget* makeTeleprompterOverlay(StudioController* controller, QWidget* parent) {
  if (!controller) return new PlaceholderSlot(QStringLiteral("teleprompter"), 0, parent);
  auto* overlay = new TeleprompterOverlay(controller, parent);
  // The place holds 10 of space above the card and ends with it: the column paints the card's shadow.
  if (parent) overlay->castShadowFrom(parent);
  return overlay;
}

void toggleTeleprompterVisibility(StudioController& controller) { controller.toggleTeleprompterVisibility(); }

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
