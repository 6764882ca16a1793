// The studio without a mouse: the header's menus answer the arrow keys and are in the accessibility tree while
// open; Tab reaches the stage's panels and goes through the screen in the order it reads, also after panels
// were added; every Tab stop on the main screen and in every sheet and dialog has a name (scroll panes are no
// stops), and Tab scrolls the control it reaches into view.
#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/controls.h"
#include "app/ui/kit/overlay.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/studio_dock.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/widgets/announcement_ui.h"
#include "app/ui/widgets/bug_report_dialog.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/invite_modal.h"
#include "app/ui/widgets/participant_editor.h"
#include "app/ui/widgets/seat_sheet.h"
#include "app/ui/widgets/stage_view.h"
#include "app/ui/widgets/teleprompter_overlay.h"
#include "studio_fixture.h"
#include "support/test_env.h"

using namespace app;
using uitest::StudioFixture;

namespace {

QAccessibleInterface* a11y(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

// A key as the keyboard gives it: to the widget that holds focus (in an open pop-up, its focused item).
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  if (QWidget* popup = QApplication::activePopupWidget()) target = popup->focusWidget() ? popup->focusWidget() : popup;
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, Qt::Key(key), mods);
  QApplication::processEvents();
}

// The Tab stops from the focused widget on, once round (at most `limit`).
std::vector<QWidget*> tabRound(int limit = 400) {
  std::vector<QWidget*> stops;
  QWidget* first = nullptr;
  for (int i = 0; i < limit; ++i) {
    press(Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now || now == first) break;
    if (!first) first = now;
    stops.push_back(now);
  }
  return stops;
}

// The menu's items, in order: its child views (one per label).
QList<QWidget*> menuItems(DropdownMenu* menu) {
  return menu->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}
int focusedItem(DropdownMenu* menu) {
  const QList<QWidget*> items = menuItems(menu);
  for (int i = 0; i < items.size(); ++i) {
    if (items[i]->hasFocus()) return i;
  }
  return -1;
}

int indexOf(const std::vector<QWidget*>& stops, const QWidget* w) {
  const auto it = std::find(stops.begin(), stops.end(), w);
  return it == stops.end() ? -1 : int(it - stops.begin());
}

QString describe(QWidget* w) {
  return QString("%1 '%2' (%3)").arg(w->metaObject()->className(), w->objectName(), a11y(w)->text(QAccessible::Name));
}

}  // namespace

// ---- header menus ------------------------------------------------------------------------------------------

TEST(HeaderMenuKeys, ArrowsMoveThroughAnOpenMenuAndEnterChooses) {
  StudioFixture f({1280, 720});
  MenuButton* panels = f.screen->header()->panelsMenu();
  ASSERT_TRUE(panels->isVisible());
  panels->setFocus(Qt::TabFocusReason);

  // Opened from the keyboard: the first item holds focus at once.
  press(Qt::Key_Space);
  DropdownMenu* menu = openDropdownMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(focusedItem(menu), 0);
  const struct {
    int key;
    int expected;
  } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Down, 0}, {Qt::Key_Up, 3},
               {Qt::Key_Home, 0}, {Qt::Key_End, 3},  {Qt::Key_Up, 2}};
  for (const auto& step : steps) {
    press(step.key);
    EXPECT_EQ(focusedItem(menu), step.expected) << QKeySequence(step.key).toString().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), menuItems(menu).value(step.expected));
  }
  press(Qt::Key_Return);
  EXPECT_EQ(openDropdownMenu(), nullptr);
  EXPECT_EQ(f.controller->panelCount(), 3);

  // Opened with the pointer, no item holds focus until an arrow key moves to one; Escape dismisses.
  QTest::mouseClick(f.screen->header()->aspectMenu(), Qt::LeftButton);
  menu = openDropdownMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(focusedItem(menu), -1);
  press(Qt::Key_Up);
  EXPECT_EQ(focusedItem(menu), 1);
  press(Qt::Key_Escape);
  EXPECT_EQ(openDropdownMenu(), nullptr);
  EXPECT_EQ(f.controller->aspectRatio(), StudioAspectRatio::landscape16x9);
}

// Qt leaves pop-up windows out of the application's accessibility tree: an open header menu is listed there
// with its items, and gone once it closes.
TEST(HeaderMenuReaders, AnOpenMenuAndItsItemsAreInTheAccessibilityTree) {
  StudioFixture f({1280, 720});
  MenuButton* aspect = f.screen->header()->aspectMenu();
  a11y(aspect)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // as a screen reader
  QApplication::processEvents();
  DropdownMenu* menu = openDropdownMenu();
  ASSERT_NE(menu, nullptr);

  QAccessibleInterface* app = a11y(qApp);
  ASSERT_NE(app, nullptr);
  QAccessibleInterface* listed = nullptr;
  for (int i = 0; i < app->childCount(); ++i) {
    QAccessibleInterface* child = app->child(i);
    if (child && child->object() == menu) {
      listed = child;
      EXPECT_EQ(app->indexOfChild(child), i);
    }
  }
  ASSERT_NE(listed, nullptr) << "the open menu is not among the application's children";
  EXPECT_EQ(listed->role(), QAccessible::PopupMenu);
  EXPECT_EQ(listed->text(QAccessible::Name), aspect->label());
  EXPECT_EQ(listed->parent()->object(), qApp);
  QStringList items;
  for (int i = 0; i < listed->childCount(); ++i) {
    QAccessibleInterface* item = listed->child(i);
    EXPECT_EQ(item->role(), QAccessible::MenuItem);
    items << item->text(QAccessible::Name);
  }
  EXPECT_EQ(items, (QStringList{"16:9 Landscape", "9:16 Vertical"}));
  // Opened by a screen reader's press, the first item has focus, so the reader says where it is.
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(a11y(QApplication::focusWidget())->text(QAccessible::Name), "16:9 Landscape");
  EXPECT_TRUE(a11y(QApplication::focusWidget())->state().focused);

  press(Qt::Key_Escape);
  ASSERT_EQ(openDropdownMenu(), nullptr);
  for (int i = 0; i < app->childCount(); ++i) {
    EXPECT_NE(app->child(i)->role(), QAccessible::PopupMenu);
  }
}

// ---- the stage and the Tab order ---------------------------------------------------------------------------

// Panels are Tab stops, in panel order and in the order the screen reads: the stage, then the design column
// with the editors of panels 1 to 4, then the dock, also for panels and editors added after the window was
// built. Enter on a panel opens its seat sheet, whose "Move to panel" chips Tab reaches and Space takes.
TEST(StageKeys, PanelsAreTabStopsInReadingOrderAndOpenTheirSeatSheet) {
  StudioFixture f({1280, 720});
  std::vector<std::pair<int, int>> moves;
  f.seating.panels = {0, 1, 2, 3};
  f.seating.guestAt = [](int i) { return i == 1; };
  f.seating.moveGuest = [&](int from, int to) { moves.emplace_back(from, to); };
  f.apply();
  f.controller->setPanelCount(1);
  QApplication::processEvents();
  f.controller->setPanelCount(4);  // panels and editors made after the dock
  QApplication::processEvents();

  const QList<StagePanel*> panels = f.screen->stage()->panels();
  ASSERT_EQ(panels.size(), 4);
  QList<ParticipantEditor*> editors = f.window->findChildren<ParticipantEditor*>();
  std::sort(editors.begin(), editors.end(), [](auto* a, auto* b) { return a->index() < b->index(); });
  ASSERT_EQ(editors.size(), 4);

  f.screen->header()->settingsButton()->setFocus(Qt::TabFocusReason);
  const std::vector<QWidget*> round = tabRound();
  std::vector<int> order;
  for (StagePanel* p : panels) order.push_back(indexOf(round, p));
  for (ParticipantEditor* e : editors) {
    order.push_back(indexOf(round, e->nameField()->edit()));
    order.push_back(indexOf(round, e->titleField()->edit()));
  }
  order.push_back(indexOf(round, f.screen->dock()->recButton()));
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(order[i], 0) << "stop " << i << " is not reached by Tab";
    if (i > 0) EXPECT_GT(order[i], order[i - 1]) << "stop " << i << " comes too early";
  }
  // The panels follow one another.
  EXPECT_EQ(order[3] - order[0], 3);
  EXPECT_EQ(a11y(panels[0])->text(QAccessible::Name).toStdString(),
            ("Panel 1: " + f.controller->participants()[0].name()).toStdString());
  EXPECT_EQ(a11y(panels[2])->text(QAccessible::Name).toStdString(), "Panel 3: Waiting for guest");

  // Enter on panel 2: its seat sheet; Tab reaches the chips, Space moves the guest.
  panels[1]->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  OverlayEntry* sheet = f.overlay->topEntry();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->content()->objectName(), "seatSheet");
  QWidget* chips = sheet->findChild<QWidget*>("moveChips");
  ASSERT_NE(chips, nullptr);
  QWidget* chip = nullptr;
  for (int i = 0; i < 20 && !chip; ++i) {
    press(Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (chips->isAncestorOf(now) && a11y(now)->text(QAccessible::Name) == "Panel 4") chip = now;
  }
  ASSERT_NE(chip, nullptr) << "Tab does not reach the chip of panel 4";
  press(Qt::Key_Space);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(f.overlay->topEntry(), nullptr);
}

// ---- scroll panes ------------------------------------------------------------------------------------------

// Every Tab stop has a name a screen reader can read: no nameless scroll pane on the main screen (wide and
// narrow) or in any of the studio's twelve sheets and dialogs ("Report a bug" had its field pane as a stop). A
// control Tab reaches is scrolled into view in every pane around it.
TEST(ScrollPanes, NoNamelessTabStopsAndTabScrollsIntoView) {
  auto expectNamed = [](const std::vector<QWidget*>& stops, const std::string& where) {
    EXPECT_FALSE(stops.empty()) << where;
    for (QWidget* w : stops) {
      EXPECT_FALSE(a11y(w)->text(QAccessible::Name).trimmed().isEmpty()) << where << ": " << describe(w).toStdString();
      EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr)
          << where << ": a scroll pane is a stop: " << describe(w).toStdString();
    }
  };
  auto expectScrolledIntoView = [](const std::vector<QWidget*>& stops, QWidget* window, const std::string& where) {
    for (QWidget* w : stops) {
      w->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        auto* pane = qobject_cast<QScrollArea*>(p);
        if (!pane || w->width() > pane->viewport()->width() || w->height() > pane->viewport()->height()) continue;
        const QRect shown(w->mapTo(pane->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(pane->viewport()->rect().contains(shown)) << where << ": " << describe(w).toStdString();
      }
    }
  };
  struct Sheet {
    const char* name;
    std::function<OverlayEntry*(StudioFixture&)> open;
  };
  const std::vector<Sheet> sheets = {
      {"Settings",
       [](StudioFixture& f) {
         QTest::mouseClick(f.screen->header()->settingsButton(), Qt::LeftButton);
         return f.overlay->topEntry();
       }},
      {"More", [](StudioFixture& f) { return f.screen->dock()->_more(); }},
      {"Design", [](StudioFixture& f) { return f.screen->_openDesign(DesignTab::lowerThirds); }},
      {"Panels", [](StudioFixture& f) { return f.screen->_openPanelsSheet(); }},
      {"Aspect", [](StudioFixture& f) { return f.screen->_openAspectSheet(); }},
      {"Seat sheet", [](StudioFixture& f) { return showSeatSheet(f.screen, f.controller.get(), 1, f.seating); }},
      {"Participant editor", [](StudioFixture& f) { return showParticipantDialog(f.screen, f.controller.get(), 0); }},
      {"Invite", [](StudioFixture& f) { return InviteModal::show(f.screen, f.controller.get()); }},
      {"Script editor",
       [](StudioFixture& f) -> OverlayEntry* {
         f.controller->toggleTeleprompterVisibility();
         QApplication::processEvents();
         auto* overlay = f.screen->findChild<TeleprompterOverlay*>();
         return overlay && overlay->_openScriptEditorModal() ? f.overlay->topEntry() : nullptr;
       }},
      {"News", [](StudioFixture& f) { return showAnnouncementList(f.screen, f.controller->announcements()); }},
      {"Report a bug", [](StudioFixture& f) { return showBugReportDialog(f.screen); }},
      {"End call", [](StudioFixture& f) { return f.screen->dock()->_confirmEndCall(); }},
  };
  for (QSize size : {QSize(1280, 720), QSize(620, 700)}) {
    const std::string at = " at " + std::to_string(size.width());
    {
      StudioFixture f(size);
      f.screen->header()->settingsButton()->setFocus(Qt::TabFocusReason);
      const std::vector<QWidget*> stops = tabRound();
      expectNamed(stops, "main screen" + at);
    }
    for (const Sheet& sheet : sheets) {
      StudioFixture f(size);
      f.camera.inCall = true;  // the dock offers End call
      f.apply();
      f.screen->dock()->morePill()->setFocus(Qt::TabFocusReason);
      OverlayEntry* entry = sheet.open(f);
      ASSERT_NE(entry, nullptr) << sheet.name;
      QApplication::processEvents();
      const std::vector<QWidget*> stops = tabRound();
      expectNamed(stops, sheet.name + at);
      for (QWidget* w : stops) EXPECT_TRUE(entry->isAncestorOf(w)) << sheet.name << at << ": " << describe(w).toStdString();
      expectScrolledIntoView(stops, f.window.get(), sheet.name + at);
    }
  }
}
