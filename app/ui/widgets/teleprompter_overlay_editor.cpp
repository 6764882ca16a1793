// The teleprompter's script editor (a bottom sheet) with the saved-scripts row, and the "Name this script"
// dialog.
#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/teleprompter_overlay.h"

namespace app {

namespace {

// Edits the raw teleprompter script in a bottom sheet and keeps named copies of it through the
// controller. Typing sends the field's whole text to the controller at each change; loading a
// saved script goes the other way, with the field's signals blocked so the text is not sent back.
// Controller notifications refresh only the row of saved scripts. A changed row or field height
// ends in a relayout of the OverlayEntry around the sheet. The name dialog returns its text as the
// result its entry is closed with, and the sheet passes that text on for saving.
constexpr char16_t kDocumentIcon = 0xe873;  // description
constexpr char16_t kSaveIcon = 0xe161;      // save
constexpr char16_t kClearIcon = 0xe5cd;     // close

const QColor kSheetBackground = argb(0xFF0D2E63);
const QColor kFieldFill = argb(0xFF0A224A);
const QColor kSoftWhite = argb(0xB3FFFFFF);
const QColor kCyan = argb(0xFF7CE8FF);
// The field grows with its text up to this many wrapped lines; beyond that its height stays put
// and the text scrolls inside it.
constexpr int kMaxFieldLines = 4;
// Used twice: as the layout margins of FieldBox and in the fallback width of fitFieldHeight(), so
// both change together.
const QMargins kFieldPadding(12, 12, 12, 12);

// Falls back to the scheme of lvThemeData(true) when no theme is found for the widget, so painting
// always has colours to work with.
ColorScheme schemeOf(const QWidget* widget) {
  if (const ThemeData* theme = themeOf(widget)) return theme->colorScheme;
  return lvThemeData(true).colorScheme;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour);
  l->setPalette(pal);
  return l;
}

// The icon and the sheet's title.
class SheetTitle : public QWidget {
 public:
  explicit SheetTitle(QWidget* parent) : QWidget(parent) { setFixedHeight(24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintIcon(p, QRectF(0, 0, 24, 24), kDocumentIcon, 24, kCyan);
    p.setFont(uiFont(16, 700));
    p.setPen(Qt::white);
    p.drawText(QRectF(34, 0, width() - 34, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Teleprompter script"));
  }
};

// A chip button on the dark sheet: a capsule of radius 8 with a hairline border and a hover wash.
class SheetChipBase : public QAbstractButton {
 public:
  explicit SheetChipBase(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintFrame(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // Pressed wins over hover and focus: alpha 40 while down, 22 when hovered or focused,
    // otherwise 0, which leaves the sheet showing through.
    const QColor wash(255, 255, 255, isDown() ? 40 : (underMouse() || hasFocus()) ? 22 : 0);
    paintRoundedBox(p, QRectF(rect()), 8, wash, QColor(255, 255, 255, hasFocus() ? 180 : 90), 1);
  }
  // The wash depends on underMouse(), which is read only while painting, so entering and leaving
  // have to ask for a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// The delete mark of a saved-script chip.
class DeleteMark : public QAbstractButton {
 public:
  DeleteMark(const QString& scriptName, QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(QStringLiteral("Delete"));
    setText(QStringLiteral("Delete"));
    // Every mark has the same text, "Delete"; the script's name in the accessible name lets a
    // screen reader tell the marks apart.
    setAccessibleName(QStringLiteral("Delete ") + scriptName);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, isDown() ? 60 : 30));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    paintIcon(p, QRectF(rect()), kClearIcon, 18, kSoftWhite);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// One saved script: its name, tap to load; the delete mark removes it.
class SavedScriptChip : public SheetChipBase {
 public:
  SavedScriptChip(const QString& name, QWidget* parent) : SheetChipBase(parent) {
    setText(name);
    // The mark is a child button that takes its own left clicks, so deleting a script does not
    // also click the chip and load it.
    mark_ = new DeleteMark(name, this);
    // The order matters: sizeHint() measures the text set above, and the mark's place below is
    // worked out from the final size. For a name 60 wide the chip is 12 + 60 + 4 + 22 + 6 = 104 by
    // 32, so the mark sits at x = 104 - 6 - 22 = 76, y = 5, and the name ends at 72.
    setFixedSize(sizeHint());
    mark_->move(width() - 6 - mark_->width(), (height() - mark_->height()) / 2);
  }
  QAbstractButton* mark() const { return mark_; }
  QSize sizeHint() const override {
    return QSize(int(std::ceil(12 + textWidth(uiFont(12, 500), text()) + 4 + 22 + 6)), 32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFrame(p);
    p.setFont(uiFont(12, 500));
    p.setPen(Qt::white);
    // Takes off the same parts that sizeHint() adds; change the numbers in both, or the name is
    // cut or runs under the mark.
    p.drawText(QRectF(12, 0, width() - 12 - 4 - 22 - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QAbstractButton* mark_;
};

// "Save this script".
class SaveChip : public SheetChipBase {
 public:
  explicit SaveChip(QWidget* parent) : SheetChipBase(parent) {
    setText(QStringLiteral("Save this script"));
    setFixedSize(sizeHint());
  }
  // The leading 8 + 16 + 8 is the margin, icon and gap, and adds up to the x = 32 where
  // paintEvent() starts the text.
  QSize sizeHint() const override { return QSize(int(std::ceil(8 + 16 + 8 + textWidth(uiFont(12, 500), text()) + 12)), 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintFrame(p);
    paintIcon(p, QRectF(8, (height() - 16) / 2.0, 16, 16), kSaveIcon, 16, kCyan);
    p.setFont(uiFont(12, 500));
    p.setPen(Qt::white);
    p.drawText(QRectF(32, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// The raised "Done" button: a capsule in the theme's surface colour with the primary colour's label.
class RaisedButton : public QAbstractButton {
 public:
  RaisedButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
  }
  QSize sizeHint() const override { return QSize(int(std::ceil(textWidth(uiFont(14, 600), text()) + 48)), 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = schemeOf(this);
    QColor fill = scheme.surface;
    if (isDown()) fill = fill.lighter(125);
    else if (underMouse() || hasFocus()) fill = fill.lighter(112);
    // The capsule gives up the widget's bottom pixel row, leaving room for the shadow, which is
    // shifted down by 1. At 40 high the capsule is 39 high with a radius of 19.5.
    const QRectF r = QRectF(rect()).adjusted(0, 0, 0, -1);
    paintSoftShadow(p, r, r.height() / 2, QColor(0, 0, 0, 70), QPointF(0, 1), 3);
    paintRoundedBox(p, r, r.height() / 2, fill, Qt::transparent, 0);
    p.setFont(uiFont(14, 600));
    p.setPen(scheme.primary);
    p.drawText(r, Qt::AlignCenter, text());
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// The outlined box around the script field.
class FieldBox : public QWidget {
 public:
  FieldBox(QPlainTextEdit* edit, QWidget* parent) : QWidget(parent), edit_(edit) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFieldPadding);
    layout->addWidget(edit);
    // Focus belongs to the edit, but this box draws the outline that shows it, so the box watches
    // the edit's focus events to know when to repaint. The events are passed on, and the edit
    // still handles them itself.
    edit->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = schemeOf(this);
    const bool focused = edit_->hasFocus();
    paintRoundedBox(p, QRectF(rect()), 4, kFieldFill, focused ? scheme.primary : QColor(255, 255, 255, 110),
                    focused ? 2 : 1);
  }

 private:
  QPlainTextEdit* edit_;
};

// Visual lines of `text` in `font` wrapped at `width`, counted up to `limit`.
int wrappedLines(const QString& text, const QFont& font, double width, int limit) {
  int lines = 0;
  // Each newline starts a paragraph of its own, and an empty paragraph still counts as one line:
  // "a", an empty line and "b" give 3.
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The width must be set before the next createLine(), because it decides how much text this
      // line takes. The floor of 1 keeps it positive for a very narrow field.
      line.setLineWidth(std::max(1.0, width));
      // No further lines are laid out once the limit is reached. This leaves only the current
      // paragraph; the same test after endLayout() leaves the outer loop.
      if (++lines >= limit) break;
    }
    layout.endLayout();
    if (lines >= limit) break;
  }
  return std::max(1, lines);
}

}  // namespace

// ---- ScriptEditorSheet ---------------------------------------------------------------------------------

ScriptEditorSheet::ScriptEditorSheet(StudioController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("scriptEditor"));
  setAccessibleName(QStringLiteral("Teleprompter script"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 24);  // no on-screen keyboard on the desktop
  col->setSpacing(0);
  col->addWidget(new SheetTitle(this));
  col->addSpacing(6);
  auto* help = label(kHelp, uiFont(12), kSoftWhite, this);
  help->setWordWrap(true);
  col->addWidget(help);
  col->addSpacing(8);

  savedRow_ = new QWidget(this);
  savedFlow_ = new FlowLayout(savedRow_, 8, /*centred=*/false);
  savedFlow_->setRunSpacing(6);
  savedLabel_ = label(QStringLiteral("Saved:"), uiFont(12, 700), kSoftWhite, savedRow_);
  saveChip_ = new SaveChip(savedRow_);
  connect(saveChip_, &QAbstractButton::clicked, this, [this] { askForName(); });
  col->addWidget(savedRow_);
  col->addSpacing(10);

  field_ = new QPlainTextEdit(this);
  field_->setObjectName(QStringLiteral("scriptField"));
  field_->setFrameShape(QFrame::NoFrame);
  field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  field_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  field_->setTabChangesFocus(true);  // Tab and Shift+Tab move on, as in every other field
  field_->setFont(uiFont(13));
  // Without the document's own margin the text height is just the lines, as fitFieldHeight()
  // assumes; the padding comes from FieldBox.
  field_->document()->setDocumentMargin(0);
  field_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { background: transparent; color: white; border: none; selection-background-color: #3b5fa8; }"
      "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px; min-height: 18px; }"
      "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
      "{ background: none; height: 0; }"));
  field_->viewport()->setAutoFillBackground(false);
  // Filled before textChanged is connected, so opening the sheet does not send the script back to
  // the controller as an edit.
  field_->setPlainText(controller_->teleprompterRawText());
  field_->setAccessibleName(QStringLiteral("Teleprompter script"));
  auto* box = new FieldBox(field_, this);
  col->addWidget(box);
  // Each edit reaches the controller at once, so there is no pending text to commit or discard
  // when the sheet closes. Only the text is passed; the first argument carries no value.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    controller_->updateTeleprompterSettings(std::nullopt, field_->toPlainText());
    fitFieldHeight();
  });
  col->addSpacing(10);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  done_ = new RaisedButton(QStringLiteral("Done"), this);
  // Only closes, as the text is already with the controller. The parent is looked up at click
  // time, and if it is not an OverlayEntry the click does nothing.
  connect(done_, &QAbstractButton::clicked, this, [this] {
    if (auto* entry = qobject_cast<OverlayEntry*>(parentWidget())) entry->close();
  });
  actions->addWidget(done_);
  col->addLayout(actions);

  // Needs the flow layout, label and save chip made above. Later calls come from the controller's
  // listener.
  rebuildSavedRow();
  fitFieldHeight();
  QPointer<ScriptEditorSheet> self(this);
  listener_ = controller_->addListener([self] {
    if (self) self->rebuildSavedRow();
  });
}

// The controller is used here, so it must outlive the sheet.
ScriptEditorSheet::~ScriptEditorSheet() { controller_->removeListener(listener_); }

QList<QAbstractButton*> ScriptEditorSheet::savedChips() const { return chips_; }

// Gives null for an index outside the row. The cast holds because rebuildSavedRow() is the one
// place that fills chips_, and it adds only SavedScriptChip objects.
QAbstractButton* ScriptEditorSheet::deleteMark(int index) const {
  if (index < 0 || index >= chips_.size()) return nullptr;
  return static_cast<SavedScriptChip*>(chips_[index])->mark();
}

void ScriptEditorSheet::rebuildSavedRow() {
  const SavedScriptList& scripts = controller_->savedScripts();
  // Notifications that leave the saved list alone, such as those while typing, keep the chips and
  // their focus. shownOnce_ is needed for the first call: an empty list equals the initial
  // shownScripts_, and the label and save chip would never be placed.
  if (shownOnce_ && scripts == shownScripts_) return;
  shownOnce_ = true;
  shownScripts_ = scripts;
  while (QLayoutItem* item = savedFlow_->takeAt(0)) delete item;
  // A chip may be the one whose delete mark is being handled right now: it goes later.
  for (QAbstractButton* chip : chips_) {
    // Hiding takes the chip off the sheet at once, while its deletion waits for the event loop.
    chip->hide();
    chip->deleteLater();
  }
  chips_.clear();
  // Emptying the layout deleted its items, not the widgets, so the label and the save chip live on
  // and are placed again, first and last, with the new chips between them.
  savedFlow_->addWidget(savedLabel_);
  for (size_t i = 0; i < scripts.size(); ++i) {
    auto it = scripts[i].find(QStringLiteral("name"));
    auto* chip = new SavedScriptChip(it == scripts[i].end() ? QString() : it->second, savedRow_);
    // A position is enough to identify the script because a changed list replaces every chip.
    // After the first of three is deleted, the last script gets a new chip with index 1 instead of
    // 2.
    const int index = int(i);
    connect(chip, &QAbstractButton::clicked, this, [this, index] {
      controller_->loadSavedScript(index);
      const QSignalBlocker quiet(field_);  // the field follows the controller; no edit of its own
      field_->setPlainText(controller_->teleprompterRawText());
      // The blocked textChanged would normally do this, so the height is fitted by hand.
      fitFieldHeight();
    });
    connect(chip->mark(), &QAbstractButton::clicked, this, [this, index] { controller_->deleteSavedScript(index); });
    // A child made after its parent became visible stays hidden until it is shown.
    chip->show();
    chips_ << chip;
    savedFlow_->addWidget(chip);
  }
  savedFlow_->addWidget(saveChip_);
  savedRow_->updateGeometry();
  updateGeometry();
  if (auto* entry = qobject_cast<OverlayEntry*>(parentWidget())) entry->relayout();
}

void ScriptEditorSheet::fitFieldHeight() {
  const QFontMetricsF metrics(field_->font());
  // Before the viewport has a width, it is estimated from the sheet: 640 - 40 for the column's
  // side margins - 24 for the padding = 576. The result is never below 40.
  const double width = std::max(40, field_->viewport()->width() > 0 ? field_->viewport()->width()
                                                                     : this->width() - 40 - kFieldPadding.left() -
                                                                           kFieldPadding.right());
  // Measured 4 pixels narrower than the viewport, so a line that barely fits is counted as
  // wrapping rather than leaving the field a line short.
  const int lines = wrappedLines(field_->toPlainText(), field_->font(), width - 4, kMaxFieldLines);
  // Three lines with a spacing of 17.5 give ceil(52.5) + 4 = 57.
  const int height = int(std::ceil(lines * metrics.lineSpacing())) + 4;
  // Skips the relayout when typing does not change the line count. The minimum is compared too,
  // because a height given by the layout could match by chance without having been fixed.
  if (field_->height() == height && field_->minimumHeight() == height) return;
  field_->setFixedHeight(height);
  updateGeometry();
  if (auto* entry = qobject_cast<OverlayEntry*>(parentWidget())) entry->relayout();
}

// The wrapped help text and the row of chips grow taller as the sheet gets narrower, so the layout
// has to answer for each width.
int ScriptEditorSheet::heightForWidth(int width) const { return layout()->heightForWidth(width); }

QSize ScriptEditorSheet::sizeHint() const { return QSize(640, heightForWidth(640)); }

void ScriptEditorSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  const double radius = 24;
  QPainterPath path;
  // Only the top corners are rounded. The path starts and ends 1 below the widget, and each arc
  // sweeps 90 degrees clockwise: left edge to top, then top to right edge.
  path.moveTo(r.left(), r.bottom() + 1);
  path.lineTo(r.left(), r.top() + radius);
  path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
  path.lineTo(r.right() - radius, r.top());
  path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
  path.lineTo(r.right(), r.bottom() + 1);
  path.closeSubpath();
  p.fillPath(path, kSheetBackground);
}

NameScriptDialog* ScriptEditorSheet::askForName() {
  // The callback holds the controller rather than the sheet, so saving does not depend on the
  // sheet still existing when the dialog closes.
  StudioController* controller = controller_;
  return NameScriptDialog::show(this, TeleprompterOverlay::proposedScriptName(controller->savedScripts()),
                                [controller](const QString& name) { controller->saveCurrentScript(name); });
}

// ---- NameScriptDialog ----------------------------------------------------------------------------------

NameScriptDialog::NameScriptDialog(const QString& proposal, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("nameScriptDialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 14);
  col->setSpacing(16);
  auto* title = new QLabel(QStringLiteral("Name this script"), this);
  // show() finds the title by this name to colour it.
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setFont(uiFont(20, 800));
  col->addWidget(title);
  field_ = new TextField(TextField::Params{}, this);
  field_->setText(proposal);
  field_->edit()->setAccessibleName(QStringLiteral("Script name"));
  col->addWidget(field_);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  for (QAbstractButton* b : {cancel_, save_}) {
    static_cast<QPushButton*>(b)->setFlat(true);
    b->setFont(uiFont(14, 700));
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
  }
  col->addLayout(row);
}

QSize NameScriptDialog::sizeHint() const { return QSize(360, layout()->totalSizeHint().height()); }

void NameScriptDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const LvPalette& pal = LvPalette::of(this);
  paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF), pal.border, 1);
}

NameScriptDialog* NameScriptDialog::show(QWidget* from, const QString& proposal,
                                         std::function<void(QString)> onName) {
  // Looked up before anything is created, so without a host no dialog is left behind.
  OverlayHost* host = OverlayHost::of(from);
  if (!host) return nullptr;
  auto* dialog = new NameScriptDialog(proposal);
  dialog->entry_ = host->showDialogContent(dialog, /*barrierDismissible=*/true, [onName](QVariant result) {
    // Only "Save" closes with a text; Cancel, a tap outside and Escape close with none.
    if (result.typeId() == QMetaType::QString && onName) onName(result.toString());
  });
  // Colours are set here and not in the constructor, where the dialog has no parent yet; by now it
  // has been handed to the host.
  const LvPalette& pal = LvPalette::of(dialog);
  dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->setStyleSheet(QStringLiteral("color: %1").arg(pal.text.name()));
  for (QAbstractButton* b : {dialog->cancel_, dialog->save_}) {
    b->setStyleSheet(QStringLiteral("color: %1; border: none; padding: 8px 12px").arg(pal.accent.name()));
  }
  // The handlers hold a guarded pointer, so a click that comes after the entry is destroyed does
  // nothing.
  QPointer<OverlayEntry> entry = dialog->entry_;
  TextField* field = dialog->field_;
  connect(dialog->cancel_, &QAbstractButton::clicked, dialog, [entry] {
    if (entry) entry->close();
  });
  // Shared by the "Save" button and the Enter key. The text goes out as typed; an empty field
  // still closes with a string, so onName runs with an empty name.
  auto save = [entry, field] {
    if (entry) entry->close(field->text());
  };
  connect(dialog->save_, &QAbstractButton::clicked, dialog, save);
  connect(field->edit(), &QLineEdit::returnPressed, dialog, save);
  // The style sheets above changed the buttons' padding and so their size; the entry has to
  // measure the dialog again.
  dialog->entry_->relayout();
  field->edit()->setFocus();
  // Puts the cursor after the proposal without selecting it, so typing adds to the name instead of
  // replacing it.
  field->edit()->end(false);
  return dialog;
}

}  // namespace app
