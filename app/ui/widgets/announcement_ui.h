// "News & updates" on screen: the strip over the studio while unread news exist (AnnouncementBanner), the
// bottom sheet listing every announcement (showAnnouncementList) and the dialog with one announcement
// (showAnnouncementDetail), which marks it seen and may open its link in the browser.
//
// None of these views keeps state of its own: the banner and the list follow the service's notifications;
// the detail dialog shows the announcement as it was when opened. The sheet and the dialog take the palette
// of the view they open from, once. Links open through the URL launcher, and only https ones.
#pragma once

#include <map>
#include <optional>

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include "app/core/change_notifier.h"
#include "app/services/announcement_service.h"
#include "app/ui/theme/lv_theme.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace app {

class Glass;
class IconActionButton;
class OverlayEntry;
class TextActionButton;

// The link of the outside video-sharing site is recognised by this fragment of its address.
inline const QString kVideoLinkFragment = QStringLiteral("youtu");
bool isVideoLink(const QString& link);

// "Mar 5, 2026"; the empty text for none.
QString announcementDate(const std::optional<QDateTime>& date);
// Whether `link` is a whole https address that a browser would open as written: no blank or control
// character anywhere, a host of proper labels (none starting with a hyphen, as "-e" would).
bool announcementLinkOpens(const QString& link);
// Opens `link` in the browser when announcementLinkOpens; anything else does nothing.
// True when the launcher was asked.
bool openAnnouncementLink(const QString& link);

// The sheet and dialog fill: FF353949 in the dark palette, FFF1F3FF in the light one.
QColor announcementSurface(const LvPalette& palette);

// The news list in a draggable bottom sheet over the window of `context`; starts a load without waiting for
// it. Null when the window has no overlay host.
OverlayEntry* showAnnouncementList(QWidget* context, AnnouncementService& service);
// One announcement in a dialog over the window of `context`; marks it seen without waiting. The announcement
// is taken as it is now (marking it seen changes what the banner and the list hold).
OverlayEntry* showAnnouncementDetail(QWidget* context, AnnouncementService& service, Announcement announcement);

// The strip over the studio: nothing (and no space) without unread news; otherwise the first unread title
// with "View" and "Dismiss".
class AnnouncementBanner : public QWidget {
  Q_OBJECT
 public:
  explicit AnnouncementBanner(AnnouncementService* service, QWidget* parent = nullptr);
  ~AnnouncementBanner() override;

  AnnouncementService* service() const { return service_; }
  QString label() const { return label_; }         // "What's new" or "What's new  ·  3 updates"
  QString titleText() const { return title_; }     // the first unread title
  TextActionButton* viewButton() const { return view_; }
  IconActionButton* dismissButton() const { return dismiss_; }
  Glass* card() const { return card_; }

  // Reads the service again.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openFirst();

  AnnouncementService* service_;
  ChangeNotifier::Handle listener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Glass* card_ = nullptr;
  QWidget* text_ = nullptr;
  TextActionButton* view_ = nullptr;
  IconActionButton* dismiss_ = nullptr;
  QString label_;
  QString title_;
  std::optional<Announcement> first_;
};

// One row of the news list: icon, title, date and the unread dot.
class AnnouncementRow : public QAbstractButton {
  Q_OBJECT
 public:
  AnnouncementRow(Announcement announcement, bool unread, LvPalette palette, QWidget* parent = nullptr);
  const Announcement& announcement() const { return announcement_; }
  bool showsDot() const { return unread_; }
  void setUnread(bool unread);
  char16_t icon() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Announcement announcement_;
  bool unread_;
  LvPalette palette_;
};

// The news list sheet: a panel that opens at 0.7 of the window's height and can be dragged up to 0.92.
class AnnouncementListSheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kInitialFraction = 0.7, kMaxFraction = 0.92, kMinFraction = 0.25;
  static inline const QString kTitle = QStringLiteral("News & updates");
  static inline const QString kEmpty = QStringLiteral("Nothing new yet. Check back soon.");

  AnnouncementListSheet(AnnouncementService& service, LvPalette palette, QWidget* parent = nullptr);
  ~AnnouncementListSheet() override;
  void setEntry(OverlayEntry* entry);

  // The rows that exist now, in list order: those in view and one either side of them (made as they
  // scroll into view, so that opening costs what is shown, not what the list holds), and a row with focus.
  QList<AnnouncementRow*> rows() const;
  // Where row `index` lies in the scrolled content (all rows are one height).
  QRect rowRect(int index) const;
  static constexpr int kRowHeight = 72;
  bool showsEmptyText() const;
  QWidget* panel() const { return panel_; }
  QScrollArea* scrollArea() const { return scroll_; }
  double fraction() const { return fraction_; }
  // Moves the panel's top edge by `dy` (negative: up), scrolling the list with what the panel cannot take.
  void dragBy(double dy);

  // Rebuilds the rows from the service.
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placePanel();
  void watch(QWidget* widget);
  // Makes the rows that come into view and drops those that left it.
  void fillView();
  AnnouncementRow* makeRow(int index);

  AnnouncementService& service_;
  LvPalette palette_;
  ChangeNotifier::Handle listener_ = 0;
  QPointer<OverlayEntry> entry_;
  QWidget* panel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* rowsArea_ = nullptr;       // as tall as every row together; holds the rows that exist
  std::map<int, AnnouncementRow*> rows_;  // by index in the service's list
  double fraction_ = kInitialFraction;
  // A drag in progress: where it started (global y) and whether it moved far enough to count.
  std::optional<double> dragLastY_;
  double dragTravel_ = 0;
  bool dragging_ = false;
};

// Plain text wrapped to the width, with a line height of `lineHeight` times the font's.
class SpacedText : public QWidget {
  Q_OBJECT
 public:
  SpacedText(const QString& text, const QFont& font, double lineHeight, QColor color, QWidget* parent = nullptr);
  QString text() const;
  // How many times the whole text has been laid out (once per width it was given).
  int layouts() const { return layouts_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static constexpr int kWidestHint = 4096;
  static constexpr int kLongText = 20000;  // characters
  void layOutFor(int width) const;
  mutable QTextDocument doc_;
  QColor color_;
  double lineHeight_;
  mutable int laidOutWidth_ = -1;
  mutable std::map<int, int> heights_;  // height by width, for the few widths asked about
  mutable int naturalWidth_ = -1;
  mutable int layouts_ = 0;
};

// The dialog with one announcement.
class AnnouncementDetailDialog : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kClose = QStringLiteral("Close");
  static inline const QString kOpenLink = QStringLiteral("Open link");
  static inline const QString kWatchVideo = QStringLiteral("Watch video");

  AnnouncementDetailDialog(Announcement announcement, LvPalette palette, QWidget* parent = nullptr);
  void setEntry(OverlayEntry* entry);

  const Announcement& announcement() const { return announcement_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* dateLabel() const { return date_; }  // null without a date
  SpacedText* bodyText() const { return body_; }  // null without a body
  TextActionButton* closeButton() const { return close_; }
  QAbstractButton* linkButton() const { return link_; }  // null without an https link

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  Announcement announcement_;
  LvPalette palette_;
  QPointer<OverlayEntry> entry_;
  QLabel* title_ = nullptr;
  QScrollArea* content_ = nullptr;
  QLabel* date_ = nullptr;
  SpacedText* body_ = nullptr;
  TextActionButton* close_ = nullptr;
  QAbstractButton* link_ = nullptr;
};

}  // namespace app
