// Painting the teleprompter while it scrolls.
//
// The overlay sits in a column over the studio backdrop, as in the studio, with a twelve-line script playing.
// Each case repaints through the window's real backing store (QWidget::repaint), so whatever Qt has to paint
// beneath a changed widget is included, and every case is timed the same way: R runs of N repaints, per-repaint
// time, min and median over the runs. The figures are set against one frame at 60 Hz (16.7 ms) and the
// auto-scroll tick (50 ms).
//
//   bench_teleprompter_scroll [runs] [steps]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QVBoxLayout>

#include "app/controllers/studio_controller.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/lv_theme.h"
#include "app/ui/widgets/glass.h"
#include "app/ui/widgets/teleprompter_overlay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60;
constexpr double kTickMs = 50;

struct Scene {
  explicit Scene(QSize size) {
    app::applyTheme(&window, app::lvThemeData(true));
    window.resize(size);
    QString raw;
    for (int i = 0; i < 12; ++i) {
      raw += QStringLiteral("[Speaker %1]: Line %2 of a script long enough to scroll through the teleprompter, "
                            "with a second line of words.\n")
                 .arg(i % 2 + 1)
                 .arg(i + 1);
    }
    controller.updateTeleprompterSettings(std::nullopt, raw);
    column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addSpacing(10);
    // A timer that never ticks: the steps are made by hand.
    overlay = new app::TeleprompterOverlay(&controller, column, [](auto, auto) {
      return std::unique_ptr<app::PeriodicTimer>(new Idle());
    });
    layout->addWidget(overlay);
    layout->addStretch(1);
    backdrop = new app::LvBackdrop(column, &window);
    backdrop->setGeometry(window.rect());
    window.show();
    controller.toggleTeleprompterVisibility();
    controller.toggleTeleprompterPlay();
    QApplication::processEvents();
  }
  struct Idle : app::PeriodicTimer {
    void cancel() override {}
    bool isActive() const override { return true; }
  };
  // One auto-scroll step as the overlay's tick makes it, wrapping at the end.
  void step() {
    app::TeleprompterLineList* list = overlay->lineList();
    double next = list->offset() + app::TeleprompterOverlay::kScrollStep;
    if (next >= list->maxScrollExtent()) next = 0;
    list->jumpTo(next);
  }
  app::StudioController controller;
  QWidget window;
  QWidget* column = nullptr;
  app::LvBackdrop* backdrop = nullptr;
  app::TeleprompterOverlay* overlay = nullptr;
};

struct Figures {
  double min, median;
};

Figures measure(int runs, int steps, const std::function<void(int)>& one) {
  std::vector<double> perStep;
  one(0);  // warm caches
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < steps; ++i) one(i);
    perStep.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / steps);
  }
  std::sort(perStep.begin(), perStep.end());
  return {perStep.front(), perStep[perStep.size() / 2]};
}

void report(const char* name, Figures f) {
  std::printf("%-58s min %7.3f ms  median %7.3f ms  = %5.1f %% of a 60 Hz frame, %5.1f %% of a scroll tick\n", name,
              f.min, f.median, 100 * f.median / kFrameMs, 100 * f.median / kTickMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The studio's own fonts, from the build's bundle beside this program.
  if (qEnvironmentVariableIsEmpty("LV_BUILD_DIR") && qEnvironmentVariableIsEmpty("LUMENVALE_FONTS_DIR")) {
    qputenv("LUMENVALE_FONTS_DIR", (QCoreApplication::applicationDirPath() + "/../bundle/data/assets/fonts").toUtf8());
  }
  if (app::loadBundledFonts() == 0) {
    std::printf("the bundled fonts are missing\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  const int steps = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;

  for (const QSize size : {QSize(720, 560), QSize(1400, 900)}) {
    Scene s(size);
    app::TeleprompterLineList* list = s.overlay->lineList();
    std::printf("\nwindow %dx%d, device pixel ratio %.2f, overlay %dx%d, list %dx%d, %d rows, content %.0f px, "
                "font %.0f, %d runs x %d steps\n",
                size.width(), size.height(), s.window.devicePixelRatioF(), s.overlay->width(), s.overlay->height(),
                list->width(), list->height(), list->rowCount(), list->contentHeight(),
                s.controller.teleprompterScript().fontSize, runs, steps);
    if (!s.controller.teleprompterPlaying() || list->maxScrollExtent() <= 0) {
      std::printf("scene not as intended (playing %d, scroll extent %.0f)\n", s.controller.teleprompterPlaying(),
                  list->maxScrollExtent());
      return 1;
    }
    // What every auto-scroll tick costs: the list's area with the backdrop and the card beneath it.
    report("scroll step: list area repainted (backdrop, card, rows)", measure(runs, steps, [&](int) {
             s.step();
             list->repaint();
           }));
    // For scale: the same step if the whole card were repainted each time.
    report("scroll step with the whole overlay repainted", measure(runs, steps, [&](int) {
             s.step();
             s.overlay->repaint();
           }));
    // A cue change updates the list alone: its rows are laid out again and repainted.
    report("cue change: rows laid out again + list repaint", measure(runs, std::max(10, steps / 4), [&](int) {
             s.controller.advanceToNextSpeakerCue();
             list->repaint();
           }));
    // The main column scrolled: the card's face is composed again from the cached blurred backdrop.
    report("card moved over the backdrop: face composed again", measure(runs, std::max(10, steps / 4), [&](int i) {
             s.column->move(0, i % 2 ? -1 : 0);
             s.overlay->cardFace();
           }));
  }
  return 0;
}
