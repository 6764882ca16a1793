/*
 * Builds the card that edits one participant, and the dialog that shows such a card alone. Edits
 * go from the switch and the two text fields to the controller, addressed by panel index, and
 * state comes back through a controller listener that calls refresh. The constructor makes the
 * widgets before it registers that listener, because refresh uses them, and the destructor takes
 * the listener off again. showParticipantDialog checks its arguments, then wraps a new editor and
 * a closing button in an alert box.
 */
#include "app/ui/widgets/participant_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/alert_dialog.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/role_text.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"

namespace app {

namespace {

constexpr double kCardRadius = 16;
constexpr int kDialogContentWidth = 380;
// The dialog's surface, as the studio's sheets have it.
constexpr quint32 kDialogDark = 0xFF353949, kDialogLight = 0xFFF1F3FF;

TextField::Params fieldParams(const QString& label, int textWeight, bool capitalizeWords) {
  TextField::Params p;
  p.label = label;
  p.fontSize = 14;
  p.textWeight = textWeight;
  p.capitalizeWords = capitalizeWords;
  p.radius = 12;
  p.dense = true;
  p.labelSize = 13;
  return p;
}

}  // namespace

ParticipantEditor::ParticipantEditor(StudioController* controller, int index, QWidget* parent)
    : QWidget(parent), controller_(controller), index_(index) {
  setObjectName(QStringLiteral("participantEditor"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 12);
  col->setSpacing(0);

  auto* head = new QHBoxLayout();
  head->setSpacing(0);
  header_ = new RoleText(QString(), uiFont(13, 900), RoleText::accentRole, this);
  header_->setObjectName(QStringLiteral("editorHeader"));
  head->addWidget(header_, 1, Qt::AlignVCenter);
  head->addWidget(new RoleText(QStringLiteral("Show"), uiFont(12, 400), RoleText::mutedRole, this), 0, Qt::AlignVCenter);
  head->addSpacing(6);
  // Starts as on; the refresh that ends the constructor then sets it from the participant, if the
  // index has one.
  show_ = new Switch(true, [this](bool on) { controller_->updateParticipantDetails(index_, on); }, this);
  show_->setObjectName(QStringLiteral("showLowerThird"));
  head->addWidget(show_, 0, Qt::AlignVCenter);
  col->addLayout(head);
  col->addSpacing(6);

  const auto& people = controller_->participants();
  const bool exists = index_ >= 0 && index_ < int(people.size());
  _name = new TextField(fieldParams(QStringLiteral("Name"), 700, true), this);
  _name->setObjectName(QStringLiteral("nameField"));
  _name->edit()->setAccessibleName(QStringLiteral("Name"));
  if (exists) _name->setText(people[size_t(index_)].name());
  col->addWidget(_name);
  col->addSpacing(8);
  _title = new TextField(fieldParams(QStringLiteral("Title / role"), 500, false), this);
  _title->setObjectName(QStringLiteral("titleField"));
  _title->edit()->setAccessibleName(QStringLiteral("Title / role"));
  if (exists) _title->setText(people[size_t(index_)].title());
  col->addWidget(_title);

  // Only what the user types is sent (textEdited, not textChanged): filling the fields above sends nothing.
  connect(_name->edit(), &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->editParticipant(index_, text, std::nullopt); });
  // Each handler sends its own field and passes nullopt for the other, so typing a title does not
  // send the name along.
  connect(_title->edit(), &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_->editParticipant(index_, std::nullopt, text); });

  // The listener holds a guarded pointer rather than this: QPointer turns null once the widget is
  // destroyed, and the call then does nothing.
  QPointer<ParticipantEditor> self(this);
  listener_ = controller_->addListener([self] {
    if (self) self->refresh();
  });
  refresh();
}

ParticipantEditor::~ParticipantEditor() { controller_->removeListener(listener_); }

QString ParticipantEditor::header() const { return header_->text(); }

// The header is set before the range check, so an index that has lost its participant still shows
// its panel number while the switch keeps its last value. Index 1 gives "Panel 2".
void ParticipantEditor::refresh() {
  header_->setText(QStringLiteral("Panel %1").arg(index_ + 1) +
                   (index_ == controller_->ownSlot ? QStringLiteral(" (you)") : QString()));
  const auto& people = controller_->participants();
  if (index_ < 0 || index_ >= int(people.size())) return;
  const bool shown = people[size_t(index_)].showLowerThird();
  // The switch is written only when it differs, so notifications about something else leave it
  // untouched.
  if (show_->value() != shown) show_->setValue(shown);
  show_->setAccessibleName(QStringLiteral("Show the lower third of panel %1").arg(index_ + 1));
}

void ParticipantEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  paintRoundedBox(p, QRectF(rect()), kCardRadius, pal.card, pal.border, 1);
}

OverlayEntry* showParticipantDialog(QWidget* context, StudioController* controller, int panel) {
  // Checked before any widget is made, so a refused call leaves nothing behind to free.
  if (!context || !controller || panel < 0 || panel >= int(controller->participants().size())) return nullptr;
  auto* title = new RoleText(QStringLiteral("Name & title"), uiFont(20, 900), RoleText::textRole);
  auto* editor = new ParticipantEditor(controller, panel);
  // The button is made before the box that takes it, yet has to close that box. The shared holder
  // is empty until the box is stored in it below; if the box is destroyed, the QPointer goes null
  // and a click does nothing.
  auto boxRef = std::make_shared<QPointer<AlertDialogBox>>();
  auto* done = new DialogButton({QStringLiteral("Done")}, [boxRef] {
    if (*boxRef) (*boxRef)->closeDialog();
  });
  done->setObjectName(QStringLiteral("doneButton"));
  AlertDialogBox::Style style;
  style.background = [](const LvPalette& pal) { return argb(pal.isDark ? kDialogDark : kDialogLight); };
  style.contentWidth = kDialogContentWidth;
  auto* box = new AlertDialogBox(title, editor, {done}, std::move(style));
  box->setObjectName(QStringLiteral("participantDialog"));
  makeAccessible(box, QAccessible::Dialog, QStringLiteral("Name & title"));
  *boxRef = box;
  return showAlertDialog(context, box, true);
}

}  // namespace app
