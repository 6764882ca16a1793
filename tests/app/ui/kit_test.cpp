#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/controls.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/kit/rounded_window.h"
#include "app/ui/kit/see_through_scroll.h"
#include "app/ui/kit/sideways_scroll.h"
#include "app/ui/kit/tap_target.h"
#include <QScrollArea>
#include <QScrollBar>
#include "support/test_env.h"
#include "ui_test_support.h"

using namespace app;
using namespace std::chrono_literals;

namespace {
QWidget* fixedBox(int w, int h) {
  auto* box = new QWidget();
  box->setFixedSize(w, h);
  return box;
}
}  // namespace

TEST(FlowLayout, WrapsRunsAndCentresThem) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8, true);
  QWidget* items[3] = {fixedBox(100, 40), fixedBox(100, 40), fixedBox(100, 40)};
  for (QWidget* w : items) flow->addWidget(w);
  flow->setGeometry(QRect(0, 0, 250, 200));
  // Two fit on the first run (208 of 250, centred at 21), the third wraps and is centred alone.
  EXPECT_EQ(items[0]->geometry(), QRect(21, 0, 100, 40));
  EXPECT_EQ(items[1]->geometry(), QRect(129, 0, 100, 40));
  EXPECT_EQ(items[2]->geometry(), QRect(75, 48, 100, 40));
  EXPECT_EQ(flow->heightForWidth(250), 88);
  EXPECT_EQ(flow->heightForWidth(400), 40);
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.reset(uitest::themedHost(false, {800, 600}));
    below_ = new QWidget(root_.get());
    below_->setGeometry(root_->rect());
    host_ = OverlayHost::install(root_.get());
    root_->show();
  }
  std::unique_ptr<QWidget> root_;
  QWidget* below_ = nullptr;
  OverlayHost* host_ = nullptr;
};

TEST_F(OverlayTest, SheetsAreModalAndCloseOnceWithTheirResult) {
  EXPECT_EQ(OverlayHost::of(below_), host_);
  auto* content = fixedBox(800, 200);
  std::vector<QVariant> results;
  OverlayEntry* sheet = host_->showBottomSheet(content, {false, true, [&](QVariant r) { results.push_back(r); }, 0});
  EXPECT_EQ(content->geometry(), QRect(0, 400, 800, 200));  // content height, at the bottom
  EXPECT_EQ(root_->childAt(QPoint(400, 100)), sheet);      // the barrier takes presses meant for the view below
  QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(400, 100));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].isValid());
  sheet->close(5);  // a second close does nothing
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(host_->topEntry(), nullptr);

  OverlayEntry* fixed = host_->showBottomSheet(new QWidget(), {true, false, {}});
  EXPECT_EQ(fixed->content()->height(), 600);
  QTest::mouseClick(fixed, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(host_->topEntry(), fixed);  // not dismissible
  fixed->close(QVariant(3));
  EXPECT_EQ(host_->topEntry(), nullptr);
}

TEST_F(OverlayTest, DialogActionsCloseWithTheirResult) {
  QVariant result;
  bool tapped = false;
  OverlayEntry* dialog = host_->showDialog(
      {"Recording failed", "Disk full (0x80070070)", {{"OK", QVariant(1), [&] { tapped = true; }}}, false,
       [&](QVariant r) { result = r; }});
  auto* body = dialog->findChild<QLabel*>("dialogBody");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));  // outside: not dismissible
  EXPECT_EQ(host_->topEntry(), dialog);
  auto* ok = dialog->findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_EQ(result.toInt(), 1);
  EXPECT_TRUE(tapped);
}

TEST_F(OverlayTest, SnackBarsQueueAndExpire) {
  for (const char* text : {"first", "second"}) {
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 30;
    host_->showSnackBar(spec);
  }
  bool acted = false;
  host_->showSnackBar({"third", 0, QString("Share"), [&] { acted = true; }, true});
  auto shownText = [&] {
    QWidget* snack = host_->currentSnackBar();
    auto* label = snack ? snack->findChild<QLabel*>("snackText") : nullptr;
    return label ? label->text() : QString();
  };
  EXPECT_EQ(shownText(), "first");
  EXPECT_EQ(host_->queuedSnackBars(), 2);
  EXPECT_TRUE(testenv::waitUntil([&] { return shownText() == "second"; }, 2s));
  EXPECT_TRUE(testenv::waitUntil([&] { return shownText() == "third"; }, 2s));
  testenv::spin(80ms);
  EXPECT_EQ(shownText(), "third");  // persistent
  host_->currentSnackBar()->findChild<QPushButton*>("snackAction")->click();
  EXPECT_TRUE(acted);
  EXPECT_TRUE(testenv::waitUntil([&] { return host_->currentSnackBar() == nullptr; }, 2s));
}

// The program builds its root view as a window of its own and then puts it into the engine's view: the host
// keeps following the root's size and still hears Escape from the new window.
TEST(OverlayHost, FollowsTheRootIntoAnotherWindow) {
  std::unique_ptr<QWidget> root(uitest::themedHost(false, {640, 480}));
  OverlayHost* host = OverlayHost::install(root.get());
  QWidget view;
  view.resize(1280, 720);
  root->setParent(&view);
  root->setGeometry(view.rect());
  root->show();
  view.show();
  view.resize(1100, 700);
  root->setGeometry(view.rect());
  EXPECT_EQ(host->geometry(), QRect(0, 0, 1100, 700));
  auto* content = new QWidget();
  content->setMinimumHeight(200);
  host->showBottomSheet(content);
  EXPECT_EQ(content->geometry(), QRect(230, 500, 640, 200));  // capped and centred, at the bottom
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&view, &escape);
  EXPECT_EQ(host->topEntry(), nullptr);
  root.release();  // the view owns it now
}

TEST(Controls, TextFieldLabelFloatsOverTextOrFocus) {
  std::unique_ptr<QWidget> host(uitest::themedHost(false, {300, 100}));
  TextField::Params params;
  params.label = "Name";
  params.maxLength = 4;
  TextField field(params, host.get());
  host->show();
  QApplication::setActiveWindow(host.get());
  field.edit()->clearFocus();
  EXPECT_FALSE(field.labelFloating());
  field.setText("Ada Lovelace");
  EXPECT_EQ(field.text(), "Ada ");  // capped at the limit
  EXPECT_TRUE(field.labelFloating());
  field.setText("");
  EXPECT_FALSE(field.labelFloating());
  field.edit()->setFocus();
  EXPECT_TRUE(field.labelFloating());  // focus alone floats it
}

TEST(Controls, SliderSnapsAndDropdownReportsOnlyChoices) {
  std::unique_ptr<QWidget> host(uitest::themedHost(true, {300, 100}));
  double seen = -1;
  Slider slider(0, 1, 0.5, [&](double v) { seen = v; }, 4, host.get());
  slider.resize(224, 32);  // a 200-wide track from x = 12
  EXPECT_DOUBLE_EQ(slider.valueAt(12), 0.0);
  EXPECT_DOUBLE_EQ(slider.valueAt(12 + 70), 0.25);  // 0.35 snaps to the nearest quarter
  EXPECT_DOUBLE_EQ(slider.valueAt(500), 1.0);
  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(212, 16));
  EXPECT_DOUBLE_EQ(seen, 1.0);

  int chosen = -1;
  QWidget anchor(host.get());
  anchor.setGeometry(10, 10, 100, 40);
  host->show();
  DropdownMenu* menu = DropdownMenu::open(&anchor, {"1 panel", "2 panels"}, {}, [&](int i) { chosen = i; });
  EXPECT_EQ(openDropdownMenu(), menu);
  menu->close();  // dismissed
  EXPECT_EQ(chosen, -1);
  menu = DropdownMenu::open(&anchor, {"1 panel", "2 panels"}, {}, [&](int i) { chosen = i; });
  menu->choose(1);
  EXPECT_EQ(chosen, 1);
}

// A dialog is as tall as its whole text: a long report (a path, then a paragraph) keeps its last lines and
// its button inside the box, and a one-line question shows its whole line without a scroll bar. In a window
// too short for it the body scrolls and the button stays in view.
TEST_F(OverlayTest, DialogsFitTheirWholeText) {
  const QString report =
      "Saved 3s recording to /home/someone/Lumenvale Recordings/lumenvale_1712345678901.mp4\n\nThe system did not "
      "let Lumenvale write to your Videos folder, so the video was saved there instead. This usually means the "
      "Videos folder is missing, read-only or full. To use the Videos folder, check that it exists and that you may "
      "write to it.";
  const QString oneLine = "The call ends and your camera turns off.";
  for (QSize window : {QSize(800, 600), QSize(1280, 720), QSize(420, 900), QSize(300, 600)}) {
    for (const QString& text : {report, oneLine}) {
      SCOPED_TRACE(text.left(20).toStdString() + " in " + std::to_string(window.width()));
      root_->resize(window);
      QApplication::processEvents();
      OverlayEntry* dialog = host_->showDialog({"End the call?", text, {{"OK", {}, {}}}, true, {}});
      QApplication::processEvents();
      auto* body = dialog->findChild<QLabel*>("dialogBody");
      auto* scroll = dialog->findChild<QScrollArea*>();
      auto* ok = dialog->findChild<QPushButton*>();
      ASSERT_TRUE(body && scroll && ok);
      // The whole text is in view: no scroll bar, and the visible part of the body holds all its lines.
      EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
      EXPECT_EQ(scroll->viewport()->width(), body->width());
      EXPECT_GE(scroll->viewport()->height(), body->heightForWidth(body->width()));
      const QRect box = dialog->content()->rect();
      EXPECT_TRUE(box.contains(QRect(ok->mapTo(dialog->content(), QPoint(0, 0)), ok->size())));
      EXPECT_TRUE(ok->isVisible());
      dialog->close();
    }
  }
  root_->resize(800, 260);
  QApplication::processEvents();
  OverlayEntry* dialog = host_->showDialog({"Saved in a different folder", report, {{"OK", {}, {}}}, true, {}});
  QApplication::processEvents();
  EXPECT_LE(dialog->content()->height(), 260 - 48);
  auto* ok = dialog->findChild<QPushButton*>();
  EXPECT_TRUE(dialog->content()->rect().contains(QRect(ok->mapTo(dialog->content(), QPoint(0, 0)), ok->size())));
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);  // the rest of the text is a scroll away
}

// Without a compositing manager a rounded pop-up is masked to its outline (its corners would show black);
// with one it keeps its antialiased, unmasked corners.
TEST(Controls, RoundedPopupsAreMaskedWithoutACompositor) {
  std::unique_ptr<QWidget> host(uitest::themedHost(true, {300, 200}));
  QWidget anchor(host.get());
  anchor.setGeometry(10, 10, 120, 40);
  host->show();
  for (bool composited : {false, true}) {
    setCompositingOverrideForTesting(composited);
    DropdownMenu* menu = DropdownMenu::open(&anchor, {"1 panel", "2 panels"}, {18, Qt::white, Qt::black, 48}, {});
    QApplication::processEvents();
    const QRegion mask = menu->mask();
    if (composited) {
      EXPECT_TRUE(mask.isEmpty());
    } else {
      EXPECT_FALSE(mask.contains(QPoint(0, 0)));
      EXPECT_FALSE(mask.contains(QPoint(menu->width() - 1, menu->height() - 1)));
      EXPECT_TRUE(mask.contains(QPoint(menu->width() / 2, 0)));
      EXPECT_TRUE(mask.contains(QPoint(0, menu->height() / 2)));
      EXPECT_TRUE(mask.contains(QPoint(menu->width() / 2, menu->height() / 2)));
    }
    menu->close();
  }
  setCompositingOverrideForTesting(std::nullopt);
  EXPECT_FALSE(compositingManagerRunning(host.get()));  // nothing composites the off-screen platform
}

// A screen reader reads a scroll area's child count and then asks for each child; when a scroll bar hides in
// between, it asks past the end. Each scroll area the studio makes answers null there instead of crashing.
TEST(Accessibility, ScrollAreasAnswerNullPastTheirLastChild) {
  installAccessibleKit();
  const std::vector<std::pair<const char*, std::function<QScrollArea*()>>> cases = {
      {"see-through pane",
       [] {
         auto* scroll = new QScrollArea();
         scroll->setWidget(fixedBox(600, 600));
         makeSeeThrough(scroll);
         return scroll;
       }},
      {"sideways strip", [] { return new SidewaysScroll(120, 8, {fixedBox(300, 120), fixedBox(300, 120)}); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    QWidget host;
    host.resize(300, 300);
    QScrollArea* area = make();
    area->setParent(&host);
    area->setGeometry(0, 0, 200, 120);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    host.show();
    QCoreApplication::processEvents();

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Client);
    // The viewport, then the containers of the two bars on show.
    const int shown = iface->childCount();
    ASSERT_EQ(shown, 3);
    const QObject* expected[3] = {area->viewport(), area->horizontalScrollBar()->parentWidget(),
                                  area->verticalScrollBar()->parentWidget()};
    for (int i = 0; i < shown; ++i) {
      QAccessibleInterface* child = iface->child(i);
      ASSERT_NE(child, nullptr) << i;
      EXPECT_EQ(child->object(), expected[i]) << i;
      EXPECT_EQ(iface->indexOfChild(child), i) << i;
      EXPECT_EQ(child->parent(), iface) << i;
    }

    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QCoreApplication::processEvents();
    ASSERT_EQ(iface->childCount(), 1);
    ASSERT_NE(iface->child(0), nullptr);
    EXPECT_EQ(iface->child(0)->object(), area->viewport());
    for (int i = 1; i < shown; ++i) EXPECT_EQ(iface->child(i), nullptr) << i;
    EXPECT_EQ(iface->child(-1), nullptr);
    EXPECT_EQ(iface->indexOfChild(QAccessible::queryAccessibleInterface(area->verticalScrollBar()->parentWidget())),
              -1);
  }
}
