// The name-and-title editor of one stage panel, and the "Name & title" dialog that holds one.
//
// The editor is a card: the panel's header ("Panel 2", or "Panel 1 (you)" for one's own panel) with the
// panel's lower-third switch, then a "Name" field and a "Title / role" field. The fields start from the
// panel's participant when the editor is made and from then on show what the user types: a change made
// elsewhere does not refill them. Every keystroke goes to the controller at once, so the stage follows while
// typing (the controller keeps the old name when the field is blank, and takes a blank title). The header and
// the switch follow the studio state.
//
// The design panel lists one editor per visible panel; the seat sheet's edit tile opens the dialog. UI thread
// only. The controller must outlive the editor.
#pragma once

#include <QWidget>

#include "app/core/change_notifier.h"

namespace app {

class OverlayEntry;
class RoleText;
class StudioController;
class Switch;
class TextField;

class ParticipantEditor : public QWidget {
  Q_OBJECT
 public:
  ParticipantEditor(StudioController* controller, int index, QWidget* parent = nullptr);
  ~ParticipantEditor() override;

  StudioController* controller() const { return controller_; }
  int index() const { return index_; }

  QString header() const;
  Switch* showSwitch() const { return show_; }
  TextField* nameField() const { return _name; }
  TextField* titleField() const { return _title; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // Header and switch from the studio state; the fields are left as typed.
  void refresh();

  StudioController* controller_;
  int index_;
  ChangeNotifier::Handle listener_ = 0;
  RoleText* header_;
  Switch* show_;
  TextField* _name;
  TextField* _title;
};

// Opens the "Name & title" dialog for `panel` from `context`: one editor, 380 wide and scrolling when the
// window is short, and "Done". Null when there is no overlay host or no such panel.
OverlayEntry* showParticipantDialog(QWidget* context, StudioController* controller, int panel);

}  // namespace app
