// The name-and-title editor of one stage panel, as the design panel lists them: a card with the panel's
// header, its own lower-third switch and two fields. The fields start from the participant and then show what
// the user types (a change made elsewhere does not refill them); every change is sent to the controller.
//
// makeParticipantEditor is the design panel's one way to make an editor, so a richer shared editor can take
// this one's place by changing only its body.
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/painting.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/design_panel_parts.h"

namespace app {

namespace {

class NameTitleEditor : public QWidget {
 public:
  NameTitleEditor(StudioController* controller, int index, QWidget* parent)
      : QWidget(parent), controller_(controller), index_(index) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 12, 12);
    col->setSpacing(0);
    auto* head = new QHBoxLayout();
    header_ = new design::RoleLabel(QString(), 13, 900, design::Role::accent, this);
    head->addWidget(header_, 1);
    head->addWidget(new design::RoleLabel(QStringLiteral("Show"), 12, 400, design::Role::muted, this));
    head->addSpacing(6);
    show_ = new Switch(true, [this](bool on) { controller_->updateParticipantDetails(index_, on); }, this);
    show_->setAccessibleName(QStringLiteral("Show lower third"));
    head->addWidget(show_);
    col->addLayout(head);
    col->addSpacing(6);
    const Participant& who = controller_->participants()[size_t(index_)];
    name_ = new TextField(TextField::Params{QStringLiteral("Name")}, this);
    name_->setText(who.name());
    name_->edit()->setAccessibleName(QStringLiteral("Name"));
    col->addWidget(name_);
    col->addSpacing(8);
    title_ = new TextField(TextField::Params{QStringLiteral("Title / role")}, this);
    title_->setText(who.title());
    title_->edit()->setAccessibleName(QStringLiteral("Title / role"));
    col->addWidget(title_);
    QObject::connect(name_->edit(), &QLineEdit::textEdited, this,
                     [this](const QString& text) { controller_->editParticipant(index_, text, std::nullopt); });
    QObject::connect(title_->edit(), &QLineEdit::textEdited, this,
                     [this](const QString& text) { controller_->editParticipant(index_, std::nullopt, text); });
    QPointer<NameTitleEditor> self(this);
    listener_ = controller_->addListener([self] {
      if (self) self->refresh();
    });
    refresh();
  }
  ~NameTitleEditor() override { controller_->removeListener(listener_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const LvPalette& pal = LvPalette::of(this);
    paintRoundedBox(p, QRectF(rect()), 16, pal.card, pal.border, 1);
  }

 private:
  void refresh() {
    if (index_ >= int(controller_->participants().size())) return;
    header_->setText(QStringLiteral("Panel %1%2").arg(index_ + 1).arg(index_ == controller_->ownSlot ? " (you)" : ""));
    show_->setValue(controller_->participants()[size_t(index_)].showLowerThird());
  }

  StudioController* controller_;
  int index_;
  ChangeNotifier::Handle listener_ = 0;
  design::RoleLabel* header_;
  Switch* show_;
  TextField* name_;
  TextField* title_;
};

}  // namespace

QWidget* makeParticipantEditor(StudioController* controller, int index, QWidget* parent) {
  return new NameTitleEditor(controller, index, parent);
}

}  // namespace app
