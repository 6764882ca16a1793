// Screenshots of the studio at three window sizes (1280x720, 900x650, 620x700) in both themes, under the build
// folder's test-artefacts/studio_sizes, for a look against the design: the vertical stage with four panels, the
// design panel's tabs (the side column of the wide layout, the sheet of the narrow one), the header's open
// drop-down menu, and the teleprompter.
#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/kit/controls.h"
#include "app/ui/screens/main_column.h"
#include "app/ui/screens/studio_header.h"
#include "app/ui/widgets/design_panel.h"
#include "app/ui/widgets/glass.h"
#include "support/test_env.h"
#include "studio_fixture.h"

using namespace app;
using namespace std::chrono_literals;

namespace {

void save(const QImage& shot, const QString& name, QSize size, bool dark) {
  const QString path = QString("%1/%2_%3x%4_%5.png")
                           .arg(testenv::artefactDir("studio_sizes"), name)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(dark ? "dark" : "light");
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

QScrollArea* scrollAround(QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) return scroll;
  }
  return nullptr;
}

void tapTab(DesignPanel* panel, DesignTab tab) {
  QWidget* bar = panel->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * (int(tab) + 0.5) / 3), bar->height() / 2));
  testenv::spin(30ms);
}

}  // namespace

TEST(StudioSizesScreenshots, MendedScreensAtThreeSizesInBothThemes) {
  for (QSize size : {QSize(1280, 720), QSize(900, 650), QSize(620, 700)}) {
    for (bool dark : {false, true}) {
      uitest::StudioFixture f(size, dark);
      f.controller->setAspectRatio(StudioAspectRatio::vertical9x16);
      f.controller->setPanelCount(4);
      testenv::spin(100ms);
      save(f.window->grab().toImage(), "stage_vertical_4panels", size, dark);

      // The header's panels menu, where the header has room for it; the pop-up is its own window, drawn
      // into the window's picture at its place.
      MenuButton* menuButton = f.screen->header()->panelsMenu();
      if (menuButton->isVisibleTo(f.window.get())) {
        QTest::mouseClick(menuButton, Qt::LeftButton, {}, menuButton->rect().center());
        testenv::spin(50ms);
        DropdownMenu* menu = openDropdownMenu();
        ASSERT_NE(menu, nullptr);
        QImage shot = f.window->grab().toImage();
        QPainter p(&shot);
        const QPoint at = f.window->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0)));
        if (!menu->mask().isEmpty()) p.setClipRegion(menu->mask().translated(at));
        p.drawImage(at, menu->grab().toImage());
        p.end();
        save(shot, "header_menu", size, dark);
        menu->close();
        testenv::spin(20ms);
      }

      // The design panel's tabs: in the side column when wide, else in the sheet, switched by its tabs.
      DesignPanel* panel = f.screen->findChild<DesignPanel*>();
      OverlayEntry* sheet = nullptr;
      if (!panel || !panel->isVisibleTo(f.window.get())) {
        sheet = f.screen->_openDesign(DesignTab::lowerThirds);
        ASSERT_NE(sheet, nullptr);
        testenv::spin(400ms);
        panel = sheet->findChild<DesignPanel*>();
      }
      ASSERT_NE(panel, nullptr);
      for (DesignTab tab : {DesignTab::lighting, DesignTab::backgrounds, DesignTab::lowerThirds}) {
        tapTab(panel, tab);
        save(f.window->grab().toImage(), "design_" + toString(tab).mid(10), size, dark);
      }
      tapTab(panel, DesignTab::backgrounds);
      if (QScrollArea* scroll = scrollAround(panel)) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        testenv::spin(30ms);
      }
      save(f.window->grab().toImage(), "design_backgrounds_end", size, dark);
      if (sheet) {
        sheet->close();
        testenv::spin(400ms);
      }

      // The teleprompter, scrolled into view.
      f.controller->setAspectRatio(StudioAspectRatio::landscape16x9);
      f.controller->selectCueIndex(1);
      QTest::mouseClick(f.screen->mainColumn()->teleprompterPill(), Qt::LeftButton);
      EXPECT_TRUE(testenv::waitUntil([&] { return f.controller->teleprompterCountdown() == 0; }));
      if (f.controller->teleprompterPlaying()) f.controller->toggleTeleprompterPlay();
      testenv::spin(400ms);  // scrolled into view, the row box's animation
      save(f.window->grab().toImage(), "teleprompter", size, dark);
    }
  }
}
