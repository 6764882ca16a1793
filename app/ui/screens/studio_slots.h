// The places in the studio screen that views built elsewhere fill, gathered in one file so that each is easy
// to find. Each function makes (or opens) the view for its place. Until that view exists it gives an empty
// place, or does nothing; wiring the view in is a change of that one function's body, in studio_slots.cpp.
#pragma once

#include <functional>

#include "app/ui/widgets/design_tab.h"
#include "app/ui/widgets/seat_sheet.h"

class QWidget;

namespace app {

class StudioController;
struct PanelSeating;

// What the feature carousel's cards open: the panels sheet, the aspect sheet and the design sheet on a tab.
struct CarouselActions {
  std::function<void()> onPanels;
  std::function<void()> onAspect;
  std::function<void(DesignTab)> onDesign;
};

// Fills the settings sheet's hooks for the views listed here (the news list, its unread dot and the bug-report
// dialog). Safe to call more than once.
void fillSettingsSheetHooks();

// The announcement strip under the header: the controller's news while any are unread, else no space.
QWidget* makeAnnouncementBanner(StudioController* controller, QWidget* parent);

// The feature carousel above the stage in the narrow layout (the main column shows it only there).
QWidget* makeFeatureCarousel(StudioController* controller, CarouselActions actions, QWidget* parent);

// The teleprompter overlay in the main column, shown while the controller's teleprompter is visible.
QWidget* makeTeleprompterOverlay(StudioController* controller, QWidget* parent);

// The teleprompter pill's action on the controller: show or hide the teleprompter.
void toggleTeleprompterVisibility(StudioController& controller);

// The design panel: beside the main column in the wide layout (`inSheet` false) and in the design sheet
// (`inSheet` true), showing `initialTab` first.
QWidget* makeDesignPanel(StudioController* controller, DesignTab initialTab, bool inSheet, QWidget* parent);

// The seat sheet of a tapped stage panel: showSeatSheet in app/ui/widgets/seat_sheet.h.

// The invite dialog, opened from `context` by the More sheet's invite row.
void showInviteModal(QWidget* context, StudioController* controller);

// Fills the settings sheet's hooks for the views built elsewhere that its rows open (the invite dialog);
// the studio screen calls it when it is made.
void installSettingsSheetHooks();

}  // namespace app
