#include "app/ui/widgets/announcement_ui.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/facilities/facilities.h"
#include "app/facilities/url_launcher.h"
#include "app/ui/kit/buttons.h"
#include "app/ui/kit/focus_order.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/painting.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/tap_target.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/widgets/glass.h"

namespace app {
namespace {

namespace Glyph {
inline constexpr char16_t megaphone = 0xef49;   // campaign
inline constexpr char16_t play = 0xe1c4;        // play_circle
inline constexpr char16_t openInNew = 0xe89e;   // open_in_new
inline constexpr char16_t close = 0xe5cd;       // close
}  // namespace Glyph

constexpr int kSheetRadius = 28;
constexpr int kDialogRadius = 24;
constexpr int kDragThreshold = 6;

// A task started and left to run; the service never fails.
void detach(QCoro::Task<void> task) { (void)task; }

void colour(QLabel* label, const QColor& c) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, c);
  label->setPalette(p);
}

QScrollArea* transparentScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  giveThinBar(scroll);
  return scroll;
}

// A glyph of a fixed size in a fixed colour (or the palette's accent).
class IconView : public QWidget {
 public:
  IconView(char16_t icon, double size, QWidget* parent) : QWidget(parent), icon_(icon), size_(size) {
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintIcon(p, QRectF(rect()), icon_, size_, LvPalette::of(this).accent);
  }

 private:
  char16_t icon_;
  double size_;
};

QFont bannerLabelFont() { return uiFont(11, 800); }
QFont bannerTitleFont() { return uiFont(14, 800); }

// The banner's two lines: the label over the first unread title, which is cut with an ellipsis.
class BannerText : public QWidget {
 public:
  BannerText(const AnnouncementBanner* banner, QWidget* parent) : QWidget(parent), banner_(banner) {
    setObjectName(QStringLiteral("bannerHeadline"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    makeAccessible(this, QAccessible::StaticText, QString());
  }
  QSize sizeHint() const override {
    const double h = QFontMetricsF(bannerLabelFont()).height() + 2 + QFontMetricsF(bannerTitleFont()).height();
    return QSize(120, int(std::ceil(h)));
  }
  QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const LvPalette& pal = LvPalette::of(this);
    const QFontMetricsF lf(bannerLabelFont()), tf(bannerTitleFont());
    p.setFont(bannerLabelFont());
    p.setPen(pal.muted);
    p.drawText(QRectF(0, 0, width(), lf.height()), Qt::AlignLeft | Qt::AlignVCenter,
               lf.elidedText(banner_->label(), Qt::ElideRight, width()));
    p.setFont(bannerTitleFont());
    p.setPen(pal.text);
    p.drawText(QRectF(0, lf.height() + 2, width(), tf.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tf.elidedText(banner_->titleText(), Qt::ElideRight, width()));
  }

 private:
  const AnnouncementBanner* banner_;
};

}  // namespace

// ---- SpacedText ------------------------------------------------------------------------------------------

SpacedText::SpacedText(const QString& text, const QFont& font, double lineHeight, QColor color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), lineHeight_(lineHeight) {
  doc_.setDocumentMargin(0);
  doc_.setDefaultFont(font);
  doc_.setPlainText(text);  // never markup: the text is shown as it is
  QTextCursor cursor(&doc_);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat spacing;
  spacing.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(spacing);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  makeAccessible(this, QAccessible::StaticText, text);  // painted: the reader's only way to the words
}

QString SpacedText::text() const { return doc_.toPlainText(); }

void SpacedText::layOutFor(int width) const {
  // Every new width lays the whole text out again, so it is done only when the width changes: the layout
  // asks about the same few widths many times over while a dialog opens.
  width = std::max(1, width);
  if (width == laidOutWidth_) return;
  doc_.setTextWidth(width);
  ++layouts_;
  laidOutWidth_ = width;
  if (heights_.size() >= 8) heights_.clear();
  heights_[width] = int(std::ceil(doc_.size().height()));
}

int SpacedText::heightForWidth(int width) const {
  width = std::max(1, width);
  if (const auto known = heights_.find(width); known != heights_.end()) return known->second;
  // A long text is laid out only for a width it is given: the questions asked while the dialog is put
  // together (at a default size, or the text's natural width) get an estimate from its length.
  if (doc_.characterCount() > kLongText && (!testAttribute(Qt::WA_Resized) || width != this->width())) {
    const QFontMetricsF metrics(doc_.defaultFont());
    const double perLine = std::max(1.0, width / std::max(1.0, metrics.averageCharWidth()));
    const double lines = doc_.blockCount() + doc_.characterCount() / perLine;
    return int(std::ceil(lines * metrics.lineSpacing() * lineHeight_));
  }
  layOutFor(width);
  return heights_[width];
}

QSize SpacedText::sizeHint() const {
  // The widest line as written, measured only as far as kWidestHint (wider than any dialog), so that a long
  // text costs no full layout without wrapping.
  if (naturalWidth_ < 0) {
    const QFontMetricsF metrics(doc_.defaultFont());
    double widest = 0;
    const QString text = doc_.toPlainText();
    qsizetype from = 0;
    while (from <= text.size() && widest < kWidestHint) {
      qsizetype to = text.indexOf(QChar::ParagraphSeparator, from);
      const qsizetype newline = text.indexOf(QLatin1Char('\n'), from);
      if (to < 0 || (newline >= 0 && newline < to)) to = newline;
      if (to < 0) to = text.size();
      // A line of more characters than the hint has pixels is wider than the hint.
      const qsizetype length = std::min<qsizetype>(to - from, kWidestHint);
      widest = std::max(widest, metrics.horizontalAdvance(text.mid(from, length)));
      from = to + 1;
    }
    naturalWidth_ = int(std::ceil(std::min(widest, double(kWidestHint))));
  }
  // The height for the width last laid out: a hint only (the real one comes through heightForWidth), and one
  // that costs no layout for a width nobody will give.
  const int w = std::max(1, naturalWidth_);
  return QSize(w, laidOutWidth_ > 0 ? heights_[laidOutWidth_] : int(std::ceil(QFontMetricsF(doc_.defaultFont()).height())));
}

void SpacedText::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  layOutFor(width());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, color_);
  context.clip = QRectF(event->rect());  // only the blocks in view are drawn
  p.setClipRect(event->rect());
  doc_.documentLayout()->draw(&p, context);
}

// ---- helpers ---------------------------------------------------------------------------------------------

bool isVideoLink(const QString& link) { return link.contains(kVideoLinkFragment); }

QString announcementDate(const std::optional<QDateTime>& date) {
  if (!date) return {};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = date->date();
  return QStringLiteral("%1 %2, %3").arg(QLatin1String(kMonths[d.month() - 1])).arg(d.day()).arg(d.year());
}

namespace {
// One label of a host name: letters, digits and inner hyphens, at most 63 of them.
bool hostLabel(const QString& label) {
  if (label.isEmpty() || label.size() > 63) return false;
  if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
  for (const QChar c : label) {
    const char16_t u = c.unicode();
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')) return false;
  }
  return true;
}
}  // namespace

bool announcementLinkOpens(const QString& link) {
  if (!link.startsWith(QLatin1String("https://"))) return false;
  // Read as a whole, strictly: a blank or a line break would make the browser open something else than
  // what the text starts with.
  for (const QChar c : link) {
    if (c.isSpace() || c.category() == QChar::Other_Control) return false;
  }
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return false;
  const QString host = url.host(QUrl::FullyEncoded);  // an international name in its ASCII form
  if (host.isEmpty()) return false;
  if (host.contains(QLatin1Char(':'))) return true;  // an IPv6 address, checked by the parse
  QStringList labels = host.split(QLatin1Char('.'));
  if (labels.size() > 1 && labels.last().isEmpty()) labels.removeLast();  // "example.org." is fully qualified
  return std::all_of(labels.begin(), labels.end(), hostLabel);
}

bool openAnnouncementLink(const QString& link) {
  if (!announcementLinkOpens(link)) return false;
  const QUrl url(link, QUrl::StrictMode);
  const auto launcher = Facilities::get<UrlLauncher>();
  if (!launcher) return false;
  launcher->launchUrl(url);
  return true;
}

QColor announcementSurface(const LvPalette& palette) {
  return palette.isDark ? argb(0xFF353949) : argb(0xFFF1F3FF);
}

// ---- AnnouncementBanner ----------------------------------------------------------------------------------

AnnouncementBanner::AnnouncementBanner(AnnouncementService* service, QWidget* parent)
    : QWidget(parent), service_(service) {
  setObjectName(QStringLiteral("AnnouncementBanner"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 8, 14, 0);
  outer->setSpacing(0);

  auto* row = new QWidget();
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(new IconView(Glyph::megaphone, 22, row), 0, Qt::AlignVCenter);
  h->addSpacing(10);
  text_ = new BannerText(this, row);
  h->addWidget(text_, 1, Qt::AlignVCenter);
  view_ = new TextActionButton(QStringLiteral("View"), 0, row);
  h->addWidget(view_, 0, Qt::AlignVCenter);
  dismiss_ = new IconActionButton(Glyph::close, QStringLiteral("Dismiss"), 20, 32, row);
  h->addWidget(dismiss_, 0, Qt::AlignVCenter);

  card_ = new Glass(Glass::Params{18, QMargins(12, 8, 4, 8), std::nullopt, false}, row, this);
  card_->setCursor(Qt::PointingHandCursor);
  card_->installEventFilter(this);
  outer->addWidget(card_);

  connect(view_, &QAbstractButton::clicked, this, [this] { openFirst(); });
  connect(dismiss_, &QAbstractButton::clicked, this, [this] {
    if (!service_) return;
    QStringList ids;
    for (const Announcement& a : service_->unread()) ids << a.id;
    detach(service_->markSeen(ids));
  });
  if (service_) listener_ = service_->addListener([this] { refresh(); });
  refresh();
}

AnnouncementBanner::~AnnouncementBanner() {
  *alive_ = false;
  if (service_) service_->removeListener(listener_);
}

void AnnouncementBanner::refresh() {
  const std::vector<Announcement> unread = service_ ? service_->unread() : std::vector<Announcement>{};
  if (unread.empty()) {
    first_.reset();
    label_.clear();
    title_.clear();
    hide();
    return;
  }
  first_ = unread.front();
  const auto n = unread.size();
  label_ = n == 1 ? QStringLiteral("What's new") : QStringLiteral("What's new  \u00b7  %1 updates").arg(n);
  title_ = first_->title;
  // Painted text: a screen reader reads the headline, and the label with it.
  text_->setAccessibleName(title_);
  text_->setAccessibleDescription(label_);
  text_->update();
  show();
}

void AnnouncementBanner::openFirst() {
  if (service_ && first_) showAnnouncementDetail(this, *service_, *first_);
}

bool AnnouncementBanner::eventFilter(QObject* watched, QEvent* event) {
  // A tap anywhere on the card that no button took does what "View" does.
  if (watched == card_) {
    if (event->type() == QEvent::MouseButtonPress) return true;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && card_->rect().contains(e->position().toPoint())) openFirst();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- AnnouncementRow -------------------------------------------------------------------------------------

namespace {
constexpr int kRowHeight = AnnouncementListSheet::kRowHeight;
constexpr double kRowIcon = 24, kRowGap = 16, kDot = 12;
QFont rowTitleFont() { return uiFont(16, 800); }
QFont rowDateFont() { return uiFont(14, 400); }
}  // namespace

AnnouncementRow::AnnouncementRow(Announcement announcement, bool unread, LvPalette palette, QWidget* parent)
    : QAbstractButton(parent), announcement_(std::move(announcement)), unread_(unread), palette_(std::move(palette)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(QString(announcement_.title).replace(QLatin1Char('&'), QLatin1String("&&")));  // no mnemonic
  setAccessibleName(announcement_.title);
  setAccessibleDescription(announcementDate(announcement_.createdAt));
  clickOnEnter(this);  // a row opens with Enter as with Space, however the list makes its rows
}

void AnnouncementRow::setUnread(bool unread) {
  if (unread_ == unread) return;
  unread_ = unread;
  update();
}

char16_t AnnouncementRow::icon() const {
  return isVideoLink(announcement_.linkUrl) ? Glyph::play : Glyph::megaphone;
}

QSize AnnouncementRow::sizeHint() const { return QSize(300, kRowHeight); }

void AnnouncementRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  if (isDown()) p.fillRect(r, withAlpha(palette_.text, 0.06));
  if (hasFocus()) {
    p.setPen(QPen(withAlpha(palette_.accent, 0.9), 2));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
  }
  paintIcon(p, QRectF(0, 0, kRowIcon, r.height()), icon(), kRowIcon, palette_.accent);
  const double left = kRowIcon + kRowGap;
  const double right = r.width() - (unread_ ? kDot + kRowGap : 0);
  const QFontMetricsF tf(rowTitleFont()), df(rowDateFont());
  const double top = (r.height() - tf.height() - df.height()) / 2;
  p.setFont(rowTitleFont());
  p.setPen(palette_.text);
  p.drawText(QRectF(left, top, right - left, tf.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tf.elidedText(announcement_.title, Qt::ElideRight, right - left));
  p.setFont(rowDateFont());
  p.setPen(palette_.muted);
  p.drawText(QRectF(left, top + tf.height(), right - left, df.height()), Qt::AlignLeft | Qt::AlignVCenter,
             announcementDate(announcement_.createdAt));
  if (unread_) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette_.accent);
    p.drawEllipse(QRectF(r.width() - kDot, (r.height() - kDot) / 2, kDot, kDot));
  }
}

// ---- AnnouncementListSheet -------------------------------------------------------------------------------

AnnouncementListSheet::AnnouncementListSheet(AnnouncementService& service, LvPalette palette, QWidget* parent)
    : QWidget(parent), service_(service), palette_(std::move(palette)) {
  setObjectName(QStringLiteral("AnnouncementListSheet"));
  setAccessibleName(kTitle);
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("newsPanel"));
  panel_->installEventFilter(this);

  scroll_ = transparentScroll(panel_);
  passFocusThrough(scroll_);  // the rows are the stops, not the pane
  scroll_->setGeometry(panel_->rect());
  auto* content = new QWidget();
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(18, 18, 18, 18);
  list_->setSpacing(0);
  auto* title = new QLabel(kTitle, content);
  title->setObjectName(QStringLiteral("newsTitle"));
  title->setAccessibleName(kTitle);  // read as shown, "&" and all
  title->setFont(uiFont(20, 900));
  colour(title, palette_.text);
  list_->addWidget(title);
  list_->addSpacing(12);
  // The empty text with 24 above and below it.
  empty_ = new QWidget(content);
  auto* emptyBox = new QVBoxLayout(empty_);
  emptyBox->setContentsMargins(0, 24, 0, 24);
  auto* emptyText = new QLabel(kEmpty, empty_);
  emptyText->setObjectName(QStringLiteral("newsEmpty"));
  emptyText->setFont(uiFont(14, 400));
  emptyText->setWordWrap(true);
  colour(emptyText, palette_.muted);
  emptyBox->addWidget(emptyText);
  list_->addWidget(empty_);
  rowsArea_ = new QWidget(content);
  rowsArea_->setObjectName(QStringLiteral("newsRows"));
  rowsArea_->setFixedHeight(0);
  list_->addWidget(rowsArea_);
  list_->addStretch(1);
  scroll_->setWidget(content);
  watch(scroll_->viewport());
  watch(rowsArea_);
  watch(this);  // drags that start on the title or the empty text arrive here
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillView(); });

  listener_ = service_.addListener([this] { rebuild(); });
  rebuild();
}

AnnouncementListSheet::~AnnouncementListSheet() { service_.removeListener(listener_); }

void AnnouncementListSheet::setEntry(OverlayEntry* entry) { entry_ = entry; }

void AnnouncementListSheet::watch(QWidget* widget) {
  widget->installEventFilter(this);
}

QList<AnnouncementRow*> AnnouncementListSheet::rows() const {
  QList<AnnouncementRow*> out;
  for (const auto& [index, row] : rows_) out << row;
  return out;
}

QRect AnnouncementListSheet::rowRect(int index) const {
  return QRect(rowsArea_->mapTo(scroll_->widget(), QPoint(0, index * kRowHeight)),
               QSize(rowsArea_->width(), kRowHeight));
}

bool AnnouncementListSheet::showsEmptyText() const { return !empty_->isHidden(); }

void AnnouncementListSheet::rebuild() {
  const auto& items = service_.items();
  const int count = int(items.size());
  // The same list (a change of what is seen): the rows stay, with their focus, and only their dots follow.
  bool same = rowsArea_->height() == count * kRowHeight;
  for (const auto& [index, row] : rows_) {
    if (!same) break;
    same = index < count && row->announcement().id == items[size_t(index)].id &&
           row->announcement().title == items[size_t(index)].title;
  }
  if (same) {
    for (const auto& [index, row] : rows_) row->setUnread(!service_.isSeen(row->announcement().id));
    return;
  }
  for (const auto& [index, row] : rows_) {
    row->hide();
    row->deleteLater();  // a row may be the one whose tap led here
  }
  rows_.clear();
  empty_->setVisible(items.empty());
  rowsArea_->setFixedHeight(count * kRowHeight);
  // Laid out now, so that the rows made below are the ones in view.
  if (QWidget* content = scroll_->widget()) {
    content->layout()->activate();
    content->resize(scroll_->viewport()->width(), std::max(content->layout()->sizeHint().height(),
                                                           scroll_->viewport()->height()));
  }
  fillView();
}

AnnouncementRow* AnnouncementListSheet::makeRow(int index) {
  const Announcement& a = service_.items()[size_t(index)];
  auto* row = new AnnouncementRow(a, !service_.isSeen(a.id), palette_, rowsArea_);
  watch(row);
  QPointer<AnnouncementRow> guard(row);
  connect(row, &QAbstractButton::clicked, this, [this, guard] {
    if (guard) showAnnouncementDetail(guard, service_, guard->announcement());
  });
  return row;
}

void AnnouncementListSheet::fillView() {
  const int count = int(service_.items().size());
  int first = 0, last = -1;
  if (count > 0 && rowsArea_->width() > 0) {
    // The view's band in the rows' own coordinates, one row more either side (Tab and the arrows find the next
    // row made, and a row half in view is whole).
    const int top = scroll_->verticalScrollBar()->value() - rowsArea_->y();
    const int bottom = top + scroll_->viewport()->height();
    first = std::clamp(top / kRowHeight - 1, 0, count - 1);
    last = std::clamp(bottom / kRowHeight + 1, 0, count - 1);
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    AnnouncementRow* row = it->second;
    const bool keep = (it->first >= first && it->first <= last) || row->hasFocus() || row->isDown();
    if (keep) {
      ++it;
      continue;
    }
    row->hide();
    row->deleteLater();
    it = rows_.erase(it);
  }
  for (int i = first; i <= last; ++i) {
    AnnouncementRow*& row = rows_[i];
    if (!row) row = makeRow(i);
  }
  QWidget* previous = nullptr;
  for (const auto& [index, row] : rows_) {
    row->setGeometry(0, index * kRowHeight, rowsArea_->width(), kRowHeight);
    if (row->isHidden()) row->show();
    // Tab goes down the list in its order, whichever rows were made first.
    if (previous) QWidget::setTabOrder(previous, row);
    previous = row;
  }
}

void AnnouncementListSheet::placePanel() {
  const double h = std::round(height() * fraction_);
  panel_->setGeometry(0, height() - int(h), width(), int(h));
  scroll_->setGeometry(panel_->rect());
}

void AnnouncementListSheet::resizeEvent(QResizeEvent*) { placePanel(); }

void AnnouncementListSheet::dragBy(double dy) {
  if (height() <= 0) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  if (dy < 0) {
    // Up: the panel grows to its most, then the list scrolls.
    const double room = (kMaxFraction - fraction_) * height();
    const double grow = std::min(-dy, std::max(0.0, room));
    fraction_ += grow / height();
    bar->setValue(bar->value() + int(std::lround(-dy - grow)));
  } else {
    // Down: the list scrolls back to its top, then the panel shrinks.
    const int back = std::min(int(std::lround(dy)), bar->value());
    bar->setValue(bar->value() - back);
    fraction_ = std::max(kMinFraction, fraction_ - (dy - back) / height());
  }
  placePanel();
}

void AnnouncementListSheet::mousePressEvent(QMouseEvent* event) {
  // The transparent area above the panel: a tap there closes the sheet.
  if (!panel_->geometry().contains(event->position().toPoint()) && entry_) entry_->close();
  event->accept();
}

bool AnnouncementListSheet::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == rowsArea_ || watched == scroll_->viewport()) fillView();
      break;
    case QEvent::FocusIn:
      // A row reached by the keyboard comes into view, and the rows around it are made.
      if (auto* row = qobject_cast<AnnouncementRow*>(watched)) scroll_->ensureWidgetVisible(row, 0, 0);
      break;
    case QEvent::Paint:
      if (watched == panel_) {
        QPainter p(panel_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(announcementSurface(palette_));
        p.drawPath(topRoundedRect(QRectF(panel_->rect()), kSheetRadius));
        return true;
      }
      break;
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      const int dy = e->angleDelta().y();
      // Scrolling on: the panel grows first; scrolling back: the list first, then the panel shrinks.
      if (dy != 0) dragBy(dy * 0.5);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      dragLastY_ = e->globalPosition().y();
      dragTravel_ = 0;
      dragging_ = false;
      break;  // the row still sees its press
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!dragLastY_ || !(e->buttons() & Qt::LeftButton)) break;
      const double y = e->globalPosition().y();
      const double dy = y - *dragLastY_;
      dragTravel_ += std::abs(dy);
      if (!dragging_ && dragTravel_ >= kDragThreshold) {
        dragging_ = true;
        if (auto* row = qobject_cast<AnnouncementRow*>(watched)) row->setDown(false);  // a drag is no tap
      }
      if (dragging_) {
        dragBy(dy);
        *dragLastY_ = y;
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      const bool dragged = dragging_;
      dragLastY_.reset();
      dragging_ = false;
      if (dragged) {
        // Dragged well below where it opened: the sheet goes.
        if (fraction_ < (kInitialFraction + kMinFraction) / 2 && entry_) entry_->close();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

OverlayEntry* showAnnouncementList(QWidget* context, AnnouncementService& service) {
  OverlayHost* host = OverlayHost::of(context);
  detach(service.load());
  if (!host) return nullptr;
  auto* sheet = new AnnouncementListSheet(service, LvPalette::of(context));
  OverlayEntry* entry = host->showBottomSheet(sheet, SheetOptions{true, true, {}, kSheetMaxWidth});
  sheet->setEntry(entry);
  return entry;
}

// ---- AnnouncementDetailDialog ----------------------------------------------------------------------------

namespace {
constexpr int kSide = 24, kTop = 24, kTitleGap = 16, kActionsGap = 24, kBottom = 24;
constexpr int kMinWidth = 280, kMaxWidth = 560;
}  // namespace

AnnouncementDetailDialog::AnnouncementDetailDialog(Announcement announcement, LvPalette palette, QWidget* parent)
    : QWidget(parent), announcement_(std::move(announcement)), palette_(std::move(palette)) {
  setObjectName(QStringLiteral("AnnouncementDetailDialog"));
  setAccessibleName(announcement_.title);
  title_ = new QLabel(announcement_.title, this);
  title_->setObjectName(QStringLiteral("detailTitle"));
  title_->setAccessibleName(announcement_.title);  // read as shown, "&" and all
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setFont(uiFont(24, 900));
  colour(title_, palette_.text);

  auto* scroll = transparentScroll(this);
  scroll->setObjectName(QStringLiteral("detailContent"));
  // A Tab stop (a long body scrolls by the keys): read as the announcement it holds.
  scroll->setAccessibleName(announcement_.title);
  content_ = scroll;
  auto* content = new QWidget();
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (announcement_.createdAt) {
    date_ = new QLabel(announcementDate(announcement_.createdAt), content);
    date_->setObjectName(QStringLiteral("detailDate"));
    date_->setFont(uiFont(12, 700));
    colour(date_, palette_.muted);
    col->addWidget(date_);
  }
  if (!announcement_.body.isEmpty()) {
    col->addSpacing(10);
    body_ = new SpacedText(announcement_.body, uiFont(14, 400), 1.35, palette_.text, content);
    body_->setObjectName(QStringLiteral("detailBody"));
    col->addWidget(body_);
  }
  col->addStretch(1);
  scroll->setWidget(content);

  close_ = new TextActionButton(kClose, 0, this);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (entry_) entry_->close();
  });
  if (announcement_.hasLink() && announcementLinkOpens(announcement_.linkUrl)) {
    const bool video = isVideoLink(announcement_.linkUrl);
    QString label = announcement_.linkLabel;
    if (label.isEmpty()) label = video ? kWatchVideo : kOpenLink;
    auto* link = new FilledActionButton(label, video ? Glyph::play : Glyph::openInNew, this);
    link->setObjectName(QStringLiteral("detailLink"));
    const QString url = announcement_.linkUrl;
    connect(link, &QAbstractButton::clicked, this, [url] { openAnnouncementLink(url); });
    link_ = link;
  }
}

void AnnouncementDetailDialog::setEntry(OverlayEntry* entry) { entry_ = entry; }

int AnnouncementDetailDialog::heightForWidth(int width) const {
  const int inner = std::max(1, width - 2 * kSide);
  int content = 0;
  if (date_) content += date_->sizeHint().height();
  if (body_) content += 10 + body_->heightForWidth(inner);
  return kTop + title_->heightForWidth(inner) + kTitleGap + content + kActionsGap + close_->sizeHint().height() +
         kBottom;
}

QSize AnnouncementDetailDialog::sizeHint() const {
  double natural = QFontMetricsF(title_->font()).horizontalAdvance(announcement_.title);
  if (body_) natural = std::max(natural, double(body_->sizeHint().width()));
  const int actions = close_->sizeHint().width() + (link_ ? 8 + link_->sizeHint().width() : 0);
  natural = std::max(natural, double(actions));
  const int w = std::clamp(int(std::ceil(natural)) + 2 * kSide + 2, kMinWidth, kMaxWidth);
  return QSize(w, heightForWidth(w));
}

void AnnouncementDetailDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintRoundedBox(p, QRectF(rect()), kDialogRadius, announcementSurface(palette_), Qt::transparent, 0);
}

// The title on top, the actions at the bottom right, and the content scrolling in what is left between them.
void AnnouncementDetailDialog::resizeEvent(QResizeEvent*) {
  const int inner = std::max(1, width() - 2 * kSide);
  int y = kTop;
  const int th = title_->heightForWidth(inner);
  title_->setGeometry(kSide, y, inner, th);
  y += th + kTitleGap;
  const int bh = close_->sizeHint().height();
  const int room = std::max(0, height() - kBottom - bh - kActionsGap - y);
  // A scroll bar only when the content does not fit (one left over from an earlier size would narrow it).
  const bool fits = content_->widget()->heightForWidth(inner) <= room;
  content_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  content_->setGeometry(kSide, y, inner, room);
  const int by = height() - kBottom - bh;
  int x = width() - kSide;
  if (link_) {
    const int lw = link_->sizeHint().width();
    x -= lw;
    link_->setGeometry(x, by, lw, bh);
    x -= 8;
  }
  const int cw = close_->sizeHint().width();
  close_->setGeometry(x - cw, by, cw, bh);
}

OverlayEntry* showAnnouncementDetail(QWidget* context, AnnouncementService& service, Announcement announcement) {
  detach(service.markSeen({announcement.id}));
  OverlayHost* host = OverlayHost::of(context);
  if (!host) return nullptr;
  auto* dialog = new AnnouncementDetailDialog(std::move(announcement), LvPalette::of(context));
  OverlayEntry* entry = host->showDialogContent(dialog, true);
  dialog->setEntry(entry);
  return entry;
}

}  // namespace app
