// Puts the look's views into the studio screen's places for them: the feature carousel above the stage (the
// screen shows its place only in the narrow layout) and the design panel in the wide layout's side column.
#pragma once

namespace app {

class StudioScreen;

void fillLookSlots(StudioScreen* screen);

}  // namespace app
