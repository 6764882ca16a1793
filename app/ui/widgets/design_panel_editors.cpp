// The name-and-title editor of one stage panel, as the design panel lists them: the studio's one participant
// editor (participant_editor.h), the same view the seat sheet's "Name & title" dialog holds.
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/participant_editor.h"

namespace app {

QWidget* makeParticipantEditor(StudioController* controller, int index, QWidget* parent) {
  return new ParticipantEditor(controller, index, parent);
}

}  // namespace app
