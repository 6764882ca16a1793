/*
 * Builds the settings sheet and the dialog that confirms deleting an account. The sheet creates
 * its widgets once; edits and taps go straight to the controller, and listeners on the controller
 * and its announcements call rebuild(), which writes the current state back into the same widgets.
 * Rows that lead elsewhere go through the hooks, the URL launcher or the overlay host, and several
 * close the sheet first. The show functions create the widget, give it to the host and then pass
 * it the overlay entry, which it needs in order to close itself. The dialog reports its outcome
 * through that entry's result.
 */
#include "app/ui/screens/settings_sheet.h"

#include <cmath>

#include <QDebug>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/facilities/facilities.h"
#include "app/facilities/url_launcher.h"
#include "app/services/announcement_service.h"
#include "app/services/auth_service.h"
#include "app/ui/kit/controls.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "platform/color_scheme.h"
#include "platform/deployment_settings.h"

namespace app {
namespace {

// Glyphs of the sheet's rows (Material Icons code points).
namespace Glyph {
constexpr char16_t brightnessAuto = 0xe1ab;
constexpr char16_t megaphone = 0xef49;
constexpr char16_t star = 0xe838;
constexpr char16_t bug = 0xe868;
constexpr char16_t privacy = 0xf0dc;
constexpr char16_t document = 0xe873;
constexpr char16_t accountCircle = 0xe853;
constexpr char16_t exitArrow = 0xe9ba;
constexpr char16_t deleteForever = 0xe92b;
}  // namespace Glyph

// The rating row belongs to one store's platform only; this build never shows it.
constexpr bool kTargetIsAndroid = false;

const QColor kDanger = argb(0xFFE53E4D);
constexpr double kIconRoom = 40;  // icon 24 + 16 of space
constexpr double kRowPadV = 8;

QString guestInvitation() { return QStringLiteral("Create an account to keep your name and settings."); }

// Dark needs a definite answer of 0 from the platform; an unknown setting counts as light.
Brightness platformBrightness() {
  const std::optional<unsigned> light = platform::ColorScheme::instance().appsUseLightTheme();
  return light && *light == 0 ? Brightness::dark : Brightness::light;
}

// Sets no colour: rebuild() does that for the labels collected in labels_, choosing the muted
// colour by object name. A new section label therefore needs both the name "section" and an entry
// in labels_.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(13, 700));
  return label;
}

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void colour(QLabel* label, const QColor& c) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, c);
  label->setPalette(p);
}

// The unread dot at "News & updates".
class Dot : public QWidget {
 public:
  // The fixed size also serves the row's layout: a plain widget has no size hint, and
  // SettingsRow::resizeEvent() then uses the actual size.
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(LvPalette::of(this).accent);
    p.drawEllipse(QRectF(rect()));
  }
};

// A flat text button of a dialog.
QPushButton* dialogButton(const QString& text, const QColor& colour, int weight, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setFont(uiFont(14, weight));
  button->setCursor(Qt::PointingHandCursor);
  // name() gives the colour as #rrggbb without alpha, so a translucent colour would come out
  // opaque here.
  button->setStyleSheet(QStringLiteral("color: %1; border: none; padding: 8px 12px").arg(colour.name()));
  return button;
}

}  // namespace

// One shared, changeable set of hooks for the whole process, created on the first call. The sheet
// looks them up when it needs them and tests each for being set, so a hook may be filled in after
// the sheet was built.
SettingsSheetHooks& settingsSheetHooks() {
  static SettingsSheetHooks hooks;
  return hooks;
}

// ---- SettingsRow -----------------------------------------------------------------------------------------

SettingsRow::SettingsRow(Params params, QWidget* parent) : QAbstractButton(parent), params_(std::move(params)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  showTitle();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Without this flag a layout would not ask heightForWidth(), and wrapped titles or subtitles
  // would be cut off.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SettingsRow::setParams(Params params) {
  params_ = std::move(params);
  showTitle();
  // A new title or subtitle can wrap to a different number of lines, so the layout has to measure
  // again as well as the row repaint.
  updateGeometry();
  update();
}

void SettingsRow::showTitle() {
  // The title as written: an "&" in it is a character, not a keyboard mnemonic, and assistive technology
  // reads it as shown ("News & updates").
  setText(QString(params_.title).replace(QLatin1Char('&'), QLatin1String("&&")));
  setAccessibleName(params_.title);
}

// The widget must not be null; the row becomes its parent.
void SettingsRow::setTrailing(QWidget* trailing) {
  trailing_ = trailing;
  trailing->setParent(this);
  // Giving a widget a new parent hides it, so it has to be shown again.
  trailing->show();
  // Called directly to place the widget now, without waiting for a real resize; the handler
  // ignores its argument, so null is fine.
  resizeEvent(nullptr);
}

double SettingsRow::textLeft() const { return params_.icon ? kIconRoom : 0; }

// The width left for wrapping text. A row 360 wide with an icon and a control 44 wide leaves 360 -
// 40 - 56 = 264, the 56 being the control and its gap of 12. A hidden control takes no room, and
// the result stays at 40 or more so that text can still be measured.
double SettingsRow::textRoom(int width) const {
  const double trailing = trailing_ && !trailing_->isHidden() ? trailing_->sizeHint().width() + 12 : 0;
  return std::max(40.0, width - textLeft() - trailing);
}

// A trailing widget that takes no focus, such as the unread dot, counts as part of the row, so
// clicking it activates the row.
bool SettingsRow::hitButton(const QPoint& pos) const {
  // A press on a control at the row's end belongs to that control.
  if (trailing_ && trailing_->focusPolicy() != Qt::NoFocus && trailing_->geometry().contains(pos)) return false;
  return QAbstractButton::hitButton(pos);
}

// Measures with the same fonts, text width and gap of 2 that paintEvent() draws with; the two must
// change together. A title 20 high alone needs 20 + 16 = 36 and gets the minimum of 52. With a
// subtitle 40 high below it, 20 + 2 + 40 + 16 = 78 exceeds the minimum of 64 and is used.
int SettingsRow::heightForWidth(int width) const {
  const double room = textRoom(width);
  double h = QFontMetricsF(uiFont(15, 700)).boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, params_.title).height();
  if (params_.subtitle) {
    h += 2 + QFontMetricsF(uiFont(params_.smallSubtitle ? 12 : 14, 400))
                 .boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, *params_.subtitle)
                 .height();
  }
  return int(std::ceil(std::max(params_.subtitle ? 64.0 : 52.0, h + 2 * kRowPadV)));
}

QSize SettingsRow::sizeHint() const { return QSize(360, heightForWidth(360)); }

// Keeps the trailing widget at the right edge, centred vertically. May be called with null, so the
// event must not be read here.
void SettingsRow::resizeEvent(QResizeEvent*) {
  if (!trailing_) return;
  const QSize s = trailing_->sizeHint().isValid() ? trailing_->sizeHint() : trailing_->size();
  trailing_->setGeometry(width() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void SettingsRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  if (hasFocus() || underMouse()) {
    // Keyboard focus gets a stronger tint than the mouse and wins when both apply.
    paintRoundedBox(p, QRectF(rect()).adjusted(-6, 1, 6, -1), 12, withAlpha(pal.text, hasFocus() ? 0.08 : 0.04),
                    Qt::transparent, 0);
  }
  if (params_.icon) {
    paintIcon(p, QRectF(0, 0, 24, height()), params_.icon, 24, params_.iconColor.value_or(pal.accent));
  }
  const double room = textRoom(width());
  const QFont titleFont = uiFont(15, 700);
  const QFont subFont = uiFont(params_.smallSubtitle ? 12 : 14, 400);
  const double titleH = QFontMetricsF(titleFont).boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, params_.title).height();
  const double subH = params_.subtitle
                          ? 2 + QFontMetricsF(subFont).boundingRect(QRectF(0, 0, room, 1e6), Qt::TextWordWrap, *params_.subtitle).height()
                          : 0;
  // subH already includes the gap of 2, so title and subtitle are centred as one block. In a row
  // 64 high with a title of 20 and a subtitle of 18, y starts at (64 - 20 - 20) / 2 = 12 and the
  // subtitle at 34.
  double y = (height() - titleH - subH) / 2;
  p.setFont(titleFont);
  p.setPen(params_.titleColor.value_or(pal.text));
  p.drawText(QRectF(textLeft(), y, room, titleH), Qt::TextWordWrap | Qt::AlignLeft, params_.title);
  if (params_.subtitle) {
    y += titleH + 2;
    p.setFont(subFont);
    p.setPen(pal.muted);
    p.drawText(QRectF(textLeft(), y, room, subH), Qt::TextWordWrap | Qt::AlignLeft, *params_.subtitle);
  }
}

// ---- SettingsSheet ---------------------------------------------------------------------------------------

SettingsSheet::SettingsSheet(StudioController& controller, AuthService* auth, QPointer<OverlayHost> host,
                             QWidget* parent)
    : QWidget(parent), controller_(controller), auth_(auth), host_(std::move(host)) {
  setObjectName(QStringLiteral("SettingsSheet"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes from control to control (the area scrolls each into view), not to the nameless area itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll);
  content_ = new QWidget();
  scroll->setWidget(content_);
  makeSeeThrough(scroll);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(18, 18, 18, 18);
  col->setSpacing(0);

  auto* title = new QLabel(QStringLiteral("Settings"), content_);
  title->setFont(uiFont(20, 900));
  labels_.push_back(title);
  col->addWidget(title);
  col->addSpacing(14);

  auto* profile = sectionLabel(QStringLiteral("Profile"), content_);
  profile->setObjectName(QStringLiteral("section"));
  labels_.push_back(profile);
  col->addWidget(profile);
  col->addSpacing(6);
  auto* fields = new QHBoxLayout();
  fields->setSpacing(10);
  nameField_ = new TextField(TextField::Params{QStringLiteral("Your name"), {}, 0, false, false, 14}, content_);
  titleField_ = new TextField(TextField::Params{QStringLiteral("Title / role"), {}, 0, false, false, 14}, content_);
  // The fields are filled once, here; rebuild() leaves them alone, so a controller notification
  // caused by typing can't replace the text or move the cursor.
  nameField_->setText(controller_.profileName());
  titleField_->setText(controller_.profileTitle());
  nameField_->edit()->setAccessibleName(QStringLiteral("Your name"));
  titleField_->edit()->setAccessibleName(QStringLiteral("Title / role"));
  // textEdited fires for the user's typing and not for setText(), so filling the field does not
  // write back to the controller. Each handler passes its own field and nullopt for the other.
  connect(nameField_->edit(), &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_.setProfile(text, std::nullopt); });
  connect(titleField_->edit(), &QLineEdit::textEdited, this,
          [this](const QString& text) { controller_.setProfile(std::nullopt, text); });
  fields->addWidget(nameField_, 1);
  fields->addWidget(titleField_, 1);
  col->addLayout(fields);

  col->addSpacing(14);
  auto* quality = sectionLabel(QStringLiteral("Recording quality"), content_);
  quality->setObjectName(QStringLiteral("section"));
  labels_.push_back(quality);
  col->addWidget(quality);
  col->addSpacing(6);
  auto* chipsBox = new QWidget(content_);
  auto* flow = new FlowLayout(chipsBox, 8, false);
  flow->setContentsMargins(0, 0, 0, 0);
  // The position in kQualityLabels is the quality value itself, both when a chip is tapped and
  // when rebuild() selects one, so reordering the labels changes what they mean. All chips start
  // unselected until the first rebuild().
  for (int i = 0; i < kQualityLabels.size(); ++i) {
    auto* chip = new ChoiceChip(kQualityLabels[i], false, [this, i] { controller_.setRecordingQuality(i); }, chipsBox);
    chip->setAccessibleName(kQualityLabels[i]);
    flow->addWidget(chip);
    chips_.push_back(chip);
  }
  QSizePolicy chipsPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The chips wrap onto more lines in a narrow sheet, so the box's height has to follow its width.
  chipsPolicy.setHeightForWidth(true);
  chipsBox->setSizePolicy(chipsPolicy);
  col->addWidget(chipsBox);
  col->addSpacing(4);
  auto* note = new QLabel(QStringLiteral("Auto picks the best size your device can record smoothly."), content_);
  note->setObjectName(QStringLiteral("note"));
  note->setWordWrap(true);
  note->setFont(uiFont(12, 400));
  labels_.push_back(note);
  col->addWidget(note);

  // Creates a row with a switch at its end. A tap on the switch reports through the callback given
  // to it; a tap elsewhere on the row flips the switch and calls the same callback by hand, so
  // with the switch off, onChanged receives true.
  auto switchRow = [this, col](SettingsRow::Params params, bool value, std::function<void(bool)> onChanged) {
    auto* row = new SettingsRow(std::move(params), content_);
    auto* toggle = new Switch(value, onChanged, row);
    // The switch takes focus apart from the row and has no text of its own, so it is announced by
    // the row's title.
    toggle->setAccessibleName(row->params().title);
    row->setTrailing(toggle);
    connect(row, &QAbstractButton::clicked, toggle, [toggle, onChanged] {
      toggle->setValue(!toggle->value());
      onChanged(toggle->value());
    });
    col->addWidget(row);
    return row;
  };
  // Icon 0 means no icon, and the text starts at the left edge. rebuild() finds the switches by
  // their row titles, so a title changed here must be changed there too, or its switch stops
  // following the controller.
  switchRow({0, QStringLiteral("Save each person separately"),
             QStringLiteral("Also saves one video per person (their own picture and voice) next to the combined "
                            "recording.")},
            controller_.perPersonRecording(), [this](bool on) { controller_.setPerPersonRecording(on); });
  switchRow({0, QStringLiteral("Voice clean-up"),
             QStringLiteral("Reduces background noise in solo recordings (depends on your phone).")},
            controller_.voiceCleanup(), [this](bool on) { controller_.setVoiceCleanup(on); });
  col->addSpacing(10);

  auto actionRow = [this, col](SettingsRow::Params params, std::function<void()> onTap) {
    auto* row = new SettingsRow(std::move(params), content_);
    connect(row, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    col->addWidget(row);
    return row;
  };
  actionRow({Icons::personAdd, QStringLiteral("Invite via email / phone")}, [this] {
    // What is needed after closing is copied into locals first, so nothing touches a member of
    // this sheet once it was told to close. The host is held by a QPointer and checked, as it may
    // be gone by then.
    StudioController* controller = &controller_;
    QPointer<OverlayHost> host = host_;
    closeSheet();
    if (host && settingsSheetHooks().showInviteModal) settingsSheetHooks().showInviteModal(host, *controller);
  });
  switchRow({Glyph::brightnessAuto, QStringLiteral("Match device theme"),
             QStringLiteral("Switch between light and dark with your phone or computer.")},
            controller_.followSystemTheme(), [this](bool on) { controller_.setFollowSystemTheme(on, platformBrightness()); });
  SettingsRow* news = actionRow({Glyph::megaphone, QStringLiteral("News & updates")}, [this] {
    // Same order as for the invitation: copy, close, then open the list on the host.
    AnnouncementService* announcements = &controller_.announcements();
    QPointer<OverlayHost> host = host_;
    closeSheet();
    if (host && settingsSheetHooks().showAnnouncementList) settingsSheetHooks().showAnnouncementList(host, *announcements);
  });
  newsDot_ = new Dot(news);
  news->setTrailing(newsDot_);
  if (kTargetIsAndroid) {
    actionRow({Glyph::star, QStringLiteral("Rate Lumenvale"),
               QStringLiteral("Enjoying the app? A rating on Google Play helps a lot.")},
              [] {
                if (auto launcher = Facilities::get<UrlLauncher>()) {
                  launcher->launchUrl(QUrl(platform::DeploymentSettings::current().storeListingUrl));
                }
              });
  }
  actionRow({Glyph::bug, QStringLiteral("Report a bug")}, [this] {
    // Unlike the invitation and news rows, this one leaves the sheet open.
    if (settingsSheetHooks().showBugReportDialog && host_) settingsSheetHooks().showBugReportDialog(host_);
  });
  actionRow({Glyph::privacy, QStringLiteral("Privacy Policy")}, [this] { openLink(QStringLiteral("/privacy.html")); });
  actionRow({Glyph::document, QStringLiteral("Terms of Use")}, [this] { openLink(QStringLiteral("/terms.html")); });

  if (auth_) {
    accountSection_ = new QWidget(content_);
    auto* account = new QVBoxLayout(accountSection_);
    account->setContentsMargins(0, 0, 0, 0);
    account->setSpacing(0);
    auto* divider = new QWidget(accountSection_);
    divider->setObjectName(QStringLiteral("divider"));
    // An empty spacer; the sheet's paintEvent() finds it by name and draws the line through its
    // middle.
    divider->setFixedHeight(17);
    account->addWidget(divider);
    auto* label = sectionLabel(QStringLiteral("Account"), accountSection_);
    label->setObjectName(QStringLiteral("section"));
    labels_.push_back(label);
    account->addWidget(label);
    account->addSpacing(4);
    // Created without a title, like the sign-out row below, because both texts depend on the
    // session and are set by rebuild(). The arrow cursor and missing focus mark this row as
    // information, not as a button.
    auto* who = new SettingsRow({Glyph::accountCircle, QString()}, accountSection_);
    who->setObjectName(QStringLiteral("accountRow"));
    who->setCursor(Qt::ArrowCursor);
    who->setFocusPolicy(Qt::NoFocus);
    account->addWidget(who);
    auto* signOut = new SettingsRow({Glyph::exitArrow, QString()}, accountSection_);
    signOut->setObjectName(QStringLiteral("signOutRow"));
    account->addWidget(signOut);
    connect(signOut, &QAbstractButton::clicked, this, [this] {
      // Copied before closing, and passed to the coroutine as a parameter, which its frame keeps
      // while it is suspended. A capture would vanish with the lambda object. A guest's tap on
      // this row runs the same sign-out, under the label "Sign in / create account".
      AuthService* service = auth_;
      closeSheet();
      [](AuthService* service) -> QCoro::Task<void> {
        try {
          co_await service->signOut();
        } catch (const std::exception& e) {
          qInfo().noquote() << "[settings] sign-out failed:" << e.what();
        }
      }(service);
    });
    auto* remove = new SettingsRow({Glyph::deleteForever, QStringLiteral("Delete account"),
                                    QStringLiteral("Permanently removes your account and data"), kDanger, kDanger, false},
                                   accountSection_);
    remove->setObjectName(QStringLiteral("deleteRow"));
    account->addWidget(remove);
    connect(remove, &QAbstractButton::clicked, this, [this] {
      AuthService* service = auth_;
      QPointer<OverlayHost> host = host_;
      closeSheet();
      // The dialog opens on the host, not on the sheet, so it does not depend on the sheet that is
      // closing.
      if (host) confirmDeleteAccount(host, *service);
    });
    col->addWidget(accountSection_);
  }
  // Spare height collects below the last row instead of spreading the rows apart.
  col->addStretch(1);

  // Registered after all widgets exist, because rebuild() uses the chips, the dot and the account
  // rows without creating them.
  listener_ = controller_.addListener([this] { rebuild(); });
  newsListener_ = controller_.announcements().addListener([this] { rebuild(); });
  rebuild();
}

// Both callbacks capture this, so they have to be removed before the sheet is gone, or the next
// notification would call into a deleted object.
SettingsSheet::~SettingsSheet() {
  controller_.removeListener(listener_);
  controller_.announcements().removeListener(newsListener_);
}

// Brings every part that depends on state or theme up to date without creating widgets, so it can
// run as often as the listeners fire.
void SettingsSheet::rebuild() {
  const LvPalette& pal = LvPalette::of(this);
  for (QLabel* label : labels_) {
    const bool muted = label->objectName() == QLatin1String("section") || label->objectName() == QLatin1String("note");
    colour(label, muted ? pal.muted : pal.text);
  }
  for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(controller_.recordingQuality() == int(i));
  if (Switch* s = switchOf(QStringLiteral("Save each person separately"))) s->setValue(controller_.perPersonRecording());
  if (Switch* s = switchOf(QStringLiteral("Voice clean-up"))) s->setValue(controller_.voiceCleanup());
  if (Switch* s = switchOf(QStringLiteral("Match device theme"))) s->setValue(controller_.followSystemTheme());
  const auto& unread = settingsSheetHooks().hasUnreadAnnouncements;
  // With no hook set, the dot stays hidden.
  newsDot_->setVisible(unread && unread(controller_.announcements()));
  if (accountSection_) {
    const bool guest = auth_->isGuest();
    const AuthService::User user = auth_->user();
    QString who = QStringLiteral("Guest session");
    // A signed-in user without an e-mail address is shown as "Signed in".
    if (!guest) who = user && user->email() ? *user->email() : QStringLiteral("Signed in");
    auto* whoRow = accountSection_->findChild<SettingsRow*>(QStringLiteral("accountRow"));
    // The last value picks the smaller subtitle font, used for the guest's longer invitation.
    whoRow->setParams({Glyph::accountCircle, who, guest ? guestInvitation() : QStringLiteral("Signed in"), std::nullopt,
                       std::nullopt, guest});
    auto* signOutRow = accountSection_->findChild<SettingsRow*>(QStringLiteral("signOutRow"));
    signOutRow->setParams({Glyph::exitArrow, guest ? QStringLiteral("Sign in / create account") : QStringLiteral("Sign out")});
    accountSection_->findChild<QWidget*>(QStringLiteral("divider"))->update();
  }
  // Rows look up their palette colours while painting, so a repaint is enough for them to pick up
  // a new theme.
  for (SettingsRow* r : rows()) r->update();
  content_->updateGeometry();
  update();
}

void SettingsSheet::setEntry(OverlayEntry* entry) { entry_ = entry; }

// Does nothing until setEntry() has been called.
void SettingsSheet::closeSheet() {
  if (entry_) entry_->close();
}

void SettingsSheet::openLink(const QString& path) {
  // The paths passed in start with a slash of their own, so all slashes at the end of the base are
  // dropped: a base ending in two slashes still gives a single one before "terms.html".
  QString base = platform::DeploymentSettings::current().webBaseUrl;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QUrl url(base + path);
  // Without a registered launcher the tap has no effect.
  if (auto launcher = Facilities::get<UrlLauncher>()) launcher->launchUrl(url);  // its answer is not looked at
}

// Compares the current title exactly and returns the first match or null. The sign-out row is
// therefore found under a different title for a guest than for a signed-in user.
SettingsRow* SettingsSheet::row(const QString& title) const {
  for (SettingsRow* r : rows()) {
    if (r->params().title == title) return r;
  }
  return nullptr;
}

// Searches the widget tree on each call, nested sections included, so the account rows are part of
// the result.
QList<SettingsRow*> SettingsSheet::rows() const { return content_->findChildren<SettingsRow*>(); }

Switch* SettingsSheet::switchOf(const QString& rowTitle) const {
  SettingsRow* r = row(rowTitle);
  return r ? r->findChild<Switch*>() : nullptr;
}

// Looks at the dot's own hidden flag, so the answer is right even while the sheet itself is not on
// screen.
bool SettingsSheet::showsUnreadDot() const { return newsDot_ && !newsDot_->isHidden(); }

// Measures the content and not the sheet's own layout, which holds just the scroll area and does
// not know the height of the wrapped content. This needs the content's layout to exist.
int SettingsSheet::heightForWidth(int width) const { return content_->layout()->totalHeightForWidth(width); }

QSize SettingsSheet::sizeHint() const { return QSize(480, heightForWidth(480)); }

void SettingsSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  const QRectF r(rect());
  QPainterPath panel;
  // Runs from the bottom left up, around the top left corner, across, and down the right side. The
  // arcs use boxes of 56, giving a radius of 28 at the top corners; the bottom corners stay
  // square, and the path ends 1 below the edge.
  panel.moveTo(r.left(), r.bottom() + 1);
  panel.lineTo(r.left(), r.top() + 28);
  panel.arcTo(QRectF(r.left(), r.top(), 56, 56), 180, -90);
  panel.lineTo(r.right() - 28, r.top());
  panel.arcTo(QRectF(r.right() - 56, r.top(), 56, 56), 90, -90);
  panel.lineTo(r.right(), r.bottom() + 1);
  panel.closeSubpath();
  p.fillPath(panel, pal.isDark ? argb(0xFF353949) : argb(0xFFF1F3FF));
  if (accountSection_) {
    // The divider above the account section.
    const QWidget* divider = accountSection_->findChild<QWidget*>(QStringLiteral("divider"));
    // Mapped into the sheet's coordinates, so the line follows the section when the content is
    // scrolled. The spacer is 17 high, so the line lies 8 below its top.
    const QPoint at = divider->mapTo(this, QPoint(0, divider->height() / 2));
    p.setPen(QPen(pal.border.alpha() < 60 ? withAlpha(pal.muted, 0.3) : withAlpha(pal.muted, 0.25), 1));
    // The half pixel centres the line, 1 wide, on a row of pixels; the 18 at both ends matches the
    // content's margins.
    p.drawLine(QPointF(18, at.y() + 0.5), QPointF(width() - 18, at.y() + 0.5));
  }
}

// Returns null when the context has no overlay host. Otherwise the entry is passed on right after
// the sheet is shown, as the sheet can't close itself without it.
SettingsSheet* showSettingsSheet(QWidget* context, StudioController& controller, AuthService* auth) {
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return nullptr;
  auto* sheet = new SettingsSheet(controller, auth, host, host);  // in the window's theme from the start
  sheet->setAccessibleName(QStringLiteral("Settings"));
  OverlayEntry* entry = host->showBottomSheet(sheet, SheetOptions{});
  sheet->setEntry(entry);
  return sheet;
}

// ---- DeleteAccountDialog ---------------------------------------------------------------------------------

DeleteAccountDialog::DeleteAccountDialog(AuthService& auth, QWidget* parent) : QWidget(parent), auth_(auth) {
  setObjectName(QStringLiteral("DeleteAccountDialog"));
  const LvPalette& pal = LvPalette::of(parent);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 14);
  col->setSpacing(0);
  auto* title = new QLabel(kTitle, this);
  title->setFont(uiFont(20, 800));
  title->setWordWrap(true);
  colour(title, pal.text);
  col->addWidget(title);
  col->addSpacing(12);
  auto* body = new QLabel(kBody, this);
  body->setWordWrap(true);
  body->setFont(uiFont(14, 400));
  colour(body, pal.muted);
  col->addWidget(body);
  // A guest has no password to confirm, so the field is left out and confirm() sends none.
  if (!auth_.isGuest()) {
    col->addSpacing(12);
    password_ = new TextField(TextField::Params{QStringLiteral("Confirm your password"), {}, 0, false, false, 14}, this);
    password_->edit()->setEchoMode(QLineEdit::Password);
    password_->edit()->setAccessibleName(QStringLiteral("Confirm your password"));
    col->addWidget(password_);
  }
  // The space above the error is a widget of its own, so that it can be hidden with the label and
  // leaves no gap while there is no error.
  errorGap_ = new QWidget(this);
  errorGap_->setFixedHeight(8);
  col->addWidget(errorGap_);
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("deleteError"));
  errorLabel_->setWordWrap(true);
  errorLabel_->setFont(uiFont(14, 500));
  errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  colour(errorLabel_, kDanger);
  col->addWidget(errorLabel_);
  col->addSpacing(12);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  cancel_ = dialogButton(QStringLiteral("Cancel"), pal.accent, 700, this);
  delete_ = dialogButton(QStringLiteral("Delete"), kDanger, 800, this);
  actions->addWidget(cancel_);
  actions->addWidget(delete_);
  col->addLayout(actions);
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    // Closing with false tells the callback in confirmDeleteAccount() that nothing was deleted.
    if (entry_) entry_->close(false);
  });
  connect(delete_, &QAbstractButton::clicked, this, [this] { confirm(); });  // stays enabled while it runs
  // Hides the error line and its gap; there is no entry yet, so no relayout is requested.
  setError(std::nullopt);
}

void DeleteAccountDialog::setEntry(OverlayEntry* entry) { entry_ = entry; }

void DeleteAccountDialog::setError(std::optional<QString> error) {
  error_ = std::move(error);
  errorGap_->setVisible(error_.has_value());
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(error_.value_or(QString()));
  // Must come after the text and visibility are set, since they change the height the dialog asks
  // for.
  if (entry_) entry_->relayout();
}

// Runs the deletion and keeps the dialog open on failure, with the error shown, so the user can
// try again. The dialog may be gone when the await returns, so everything after it goes through
// self and shown(), not through members directly.
QCoro::Task<void> DeleteAccountDialog::confirm() {
  QPointer<DeleteAccountDialog> self(this);
  std::optional<QString> password;
  // A guest sends no password at all, while an account holder who typed nothing sends an empty
  // one.
  if (!auth_.isGuest() && password_) password = password_->text();  // as typed
  AuthService* auth = &auth_;
  // Still shown: not deleted and not dismissed while the deletion ran.
  const auto shown = [self] { return self && self->entry_ && !self->entry_->isClosing(); };
  try {
    co_await auth->deleteAccount(password);
  } catch (const NeedsReauth&) {
    if (shown()) self->setError(kNeedsPassword);
    co_return;
  } catch (...) {
    // Built inside the handler, because std::current_exception() is null outside it.
    const QString text = AuthService::message(std::current_exception());
    if (shown()) self->setError(text);
    co_return;
  }
  // The result true is what makes the host show the confirmation message; a dialog dismissed in
  // the meantime is left alone.
  if (shown()) self->entry_->close(true);
}

int DeleteAccountDialog::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize DeleteAccountDialog::sizeHint() const { return QSize(420, heightForWidth(420)); }

void DeleteAccountDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const LvPalette& pal = LvPalette::of(this);
  paintRoundedBox(p, QRectF(rect()), 24, pal.isDark ? argb(0xFF23263A) : argb(0xFFFFFFFF), pal.border, 1);
}

DeleteAccountDialog* confirmDeleteAccount(OverlayHost* host, AuthService& auth) {
  auto* dialog = new DeleteAccountDialog(auth, host);
  QPointer<OverlayHost> guard(host);
  // The message belongs to the host and not to the dialog, which is closing by then. Cancel gives
  // false, and an empty result also converts to false, so neither shows the message. The host is
  // guarded because it could be gone before the callback runs.
  OverlayEntry* entry = host->showDialogContent(dialog, true, [guard](QVariant result) {
    if (guard && result.toBool()) guard->showSnackBar({DeleteAccountDialog::kDeleted, 4000});
  });
  dialog->setEntry(entry);
  return dialog;
}

}  // namespace app
