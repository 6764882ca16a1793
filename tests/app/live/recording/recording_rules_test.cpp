// The recording pipeline's fixed rules: quality rows, Auto thresholds, names and the length text.
#include <chrono>
#include <cmath>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/frame_clock.h"
#include "app/live/recording_rules.h"

using namespace app::recording;

TEST(RecordingRules, QualitySettingsPickTheirRow) {
  struct Case {
    int setting;
    int longEdge, fps, periodMs;
    const char* label;
  };
  for (const Case& c : {Case{1, 640, 15, 66, "Standard 360p"}, Case{2, 960, 24, 41, "540p"},
                        Case{3, 1280, 24, 41, "HD 720p"}, Case{4, 1920, 24, 41, "Full HD 1080p"}}) {
    auto row = qualityForSetting(c.setting);
    ASSERT_TRUE(row) << c.setting;
    EXPECT_EQ(row->longEdge, c.longEdge) << c.setting;
    EXPECT_EQ(row->fps, c.fps) << c.setting;
    EXPECT_EQ(row->label, c.label);
    EXPECT_EQ(frameIntervalMs(row->fps), c.periodMs) << c.setting;
  }
  for (int autoSetting : {0, 5, -1}) EXPECT_FALSE(qualityForSetting(autoSetting)) << autoSetting;
}

TEST(RecordingRules, AutoFollowsTheCaptureTime) {
  struct Case {
    double ms;
    int longEdge, fps;
    const char* label;
  };
  for (const Case& c : {Case{90.4, 640, 15, "Auto: 360p (this device took 90 ms per frame)"},
                        Case{75.0, 960, 15, "Auto: 540p @15 fps (75 ms per frame)"},
                        Case{45.5, 960, 15, "Auto: 540p @15 fps (46 ms per frame)"},
                        Case{45.0, 960, 24, "Auto: 540p @24 fps (45 ms per frame)"},
                        Case{28.0, 960, 24, "Auto: 540p @24 fps (28 ms per frame)"},
                        Case{27.8, 1280, 24, "Auto: HD 720p (28 ms per frame)"},
                        Case{0.0, 1280, 24, "Auto: HD 720p (0 ms per frame)"}}) {
    Quality row = qualityForCaptureTime(c.ms);
    EXPECT_EQ(row.longEdge, c.longEdge) << c.ms;
    EXPECT_EQ(row.fps, c.fps) << c.ms;
    EXPECT_EQ(row.label, c.label);
  }
}

// Frames are the quality's size in the stage's shape, and the stage is captured to cover them whatever whole
// pixel sizes the window gives its box, or to fit inside them once the stage has been turned.
TEST(RecordingRules, FramesHaveTheQualitysSizeAndTheStageCoversThem) {
  struct Size {
    int longEdge;
    QSize landscape;
  };
  for (const Size& c : {Size{640, {640, 360}}, Size{960, {960, 540}}, Size{1280, {1280, 720}},
                        Size{1920, {1920, 1080}}, Size{961, {960, 540}}}) {
    EXPECT_EQ(frameSize(c.longEdge, true), c.landscape) << c.longEdge;
    EXPECT_EQ(frameSize(c.longEdge, false), c.landscape.transposed()) << c.longEdge;
  }
  // Every stage box of either shape, whole pixels with its short side rounded either way, at every quality:
  // the captured picture (its size rounded up, as the capture does) is at least the frame on both sides.
  for (int longEdge : {640, 960, 1280, 1920}) {
    for (bool landscape : {true, false}) {
      const QSize frame = frameSize(longEdge, landscape);
      for (int across = 120; across <= 2400; ++across) {
        const double exact = across * 9.0 / 16.0;
        for (int along : {int(std::floor(exact)), int(std::ceil(exact))}) {
          const QSizeF stage = landscape ? QSizeF(across, along) : QSizeF(along, across);
          const double ratio = captureRatio(stage, frame);
          const QSize picture(int(std::ceil(stage.width() * ratio)), int(std::ceil(stage.height() * ratio)));
          ASSERT_TRUE(picture.width() >= frame.width() && picture.height() >= frame.height())
              << longEdge << " " << stage.width() << "x" << stage.height();
          ASSERT_LE(picture.width() - frame.width() + picture.height() - frame.height(), 24) << across;
        }
      }
      // The stage turned after the start fits inside the frame.
      const QSizeF turned = landscape ? QSizeF(338, 600) : QSizeF(600, 338);
      const double ratio = captureRatio(turned, frame);
      EXPECT_LE(std::ceil(turned.width() * ratio), frame.width());
      EXPECT_LE(std::ceil(turned.height() * ratio), frame.height());
    }
  }
  EXPECT_EQ(captureRatio(QSizeF(0, 0), QSize(1280, 720)), 0.0);
}

TEST(RecordingRules, APictureIsPlacedInTheFrameCentred) {
  struct Case {
    QSize image, frame;
    QRect source, target;
  };
  for (const Case& c : {Case{{1280, 720}, {1280, 720}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
                        Case{{961, 541}, {960, 540}, {0, 0, 960, 540}, {0, 0, 960, 540}},  // the last column and row
                        Case{{1280, 726}, {1280, 720}, {0, 3, 1280, 720}, {0, 0, 1280, 720}},
                        Case{{1924, 1080}, {1920, 1080}, {2, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                        Case{{405, 720}, {1280, 720}, {0, 0, 405, 720}, {437, 0, 405, 720}},
                        Case{{0, 0}, {1280, 720}, {}, {}}}) {
    const FramePlacement place = framePlacement(c.image, c.frame);
    EXPECT_EQ(place.source, c.source) << c.image.width() << "x" << c.image.height();
    EXPECT_EQ(place.target, c.target) << c.image.width() << "x" << c.image.height();
  }
}

TEST(RecordingRules, NamesOfRecordingFiles) {
  EXPECT_EQ(temporaryRecordingPath("/tmp", 1700000000123), "/tmp/lumenvale_1700000000123.mp4");
  // The companion replaces the ending only.
  EXPECT_EQ(wavCompanion("/tmp/a.mp4.d/lumenvale_5.mp4"), "/tmp/a.mp4.d/lumenvale_5.wav");
  struct Case {
    const char* path;
    const char* kept;
  };
  for (const Case& c : {Case{"/tmp/lumenvale_123.mp4", "/tmp/unsaved_recording-123.mp4"},
                        Case{"/tmp/lumenvale_x/lumenvale_9.mp4", "/tmp/lumenvale_x/unsaved_recording-9.mp4"},
                        Case{"/tmp/lumenvale_123.mp4.part", "/tmp/lumenvale_123.mp4.part"},
                        Case{"/tmp/lumenvale_12a.mp4", "/tmp/lumenvale_12a.mp4"},
                        Case{"/tmp/other.mp4", "/tmp/other.mp4"}}) {
    EXPECT_EQ(unsavedPath(c.path), c.kept);
  }
  EXPECT_TRUE(isTemporaryRecordingName("lumenvale_1.srt"));
  EXPECT_FALSE(isTemporaryRecordingName("unsaved_recording-1.mp4"));
}

TEST(RecordingRules, AudioModeAndLengthText) {
  EXPECT_EQ(audioMode(true, true), "webrtc");
  EXPECT_EQ(audioMode(false, true), "mic_clean");
  EXPECT_EQ(audioMode(false, false), "mic");
  struct Case {
    qint64 ms;
    const char* text;
  };
  for (const Case& c : {Case{1400, "1"}, Case{1499, "1"}, Case{1500, "2"}, Case{0, "0"}, Case{59500, "60"}}) {
    EXPECT_EQ(secondsText(c.ms), c.text) << c.ms;
  }
}

// The frame grabs tick on the rate's grid: slot n never comes before n whole periods after the clock's start
// (41 ms ticks for 24 a second break that within a second and a half), slot 0 at once, and each tick tells
// its slot's time on that grid. A busy machine makes ticks late, never early.
TEST(RecordingRules, TheFrameClockTicksOnTheRatesGrid) {
  for (int perSecond : {24, 30}) {
    const double periodMs = 1000.0 / perSecond;
    QElapsedTimer clock;
    std::vector<std::pair<double, app::FrameTick>> ticks;
    clock.start();
    auto timer = app::QtFrameClock::factory()(
        perSecond, [&](const app::FrameTick& tick) { ticks.emplace_back(clock.nsecsElapsed() / 1e6, tick); });
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    timer.reset();
    ASSERT_GE(ticks.size(), 10u) << perSecond;
    EXPECT_EQ(ticks[0].second.slot, 0) << perSecond;
    for (size_t i = 0; i < ticks.size(); ++i) {
      const app::FrameTick& tick = ticks[i].second;
      EXPECT_GE(ticks[i].first, double(tick.slot) * periodMs - 0.5) << perSecond << " a second, slot " << tick.slot;
      EXPECT_EQ(tick.due - ticks[0].second.due, std::chrono::nanoseconds(1'000'000'000 / perSecond) * tick.slot)
          << perSecond << " a second, slot " << tick.slot;
      if (i > 0) EXPECT_GT(tick.slot, ticks[i - 1].second.slot) << perSecond;
    }
  }
}

// The schedule on a clock the test moves. A slot that comes late is still taken, for its own time, while it
// is less than two periods (and 90 ms) late, and the ones after it follow in turn; slots later than that are
// given up. The clock it replaced took one picture for every late wake-up, however many slots had passed, so
// a tick more than a period late lost a slot; and its first tick came a period after the start.
TEST(RecordingRules, TheFrameScheduleTakesLateSlotsForTheirOwnTime) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const app::FrameSchedule::Clock::time_point start(100s);
  struct Case {
    const char* name;
    int perSecond;
    std::vector<nanoseconds> wakes;  // since the start; at each, every slot the schedule gives is taken
    std::vector<long long> ticked;
    long long missed;
  };
  const nanoseconds p24 = 1'000'000'000ns / 24, p15 = 1'000'000'000ns / 15;
  for (const Case& c : {
           Case{"on time", 24, {0ns, p24, 2 * p24, 3 * p24}, {0, 1, 2, 3}, 0},
           Case{"not before its time", 24, {0ns, p24 - 1ms, p24}, {0, 1}, 0},
           Case{"more than a period late", 24, {0ns, 2 * p24 + 5ms}, {0, 1, 2}, 0},
           Case{"a long stall", 24, {0ns, 10 * p24 + 5ms, 11 * p24}, {0, 9, 10, 11}, 8},
           Case{"90 ms at most at 15 a second", 15, {0ns, 2 * p15 + 30ms}, {0, 2}, 1},
           Case{"woken late first", 24, {p24 + 1ms}, {0, 1}, 0},
       }) {
    app::FrameSchedule schedule(c.perSecond, start);
    std::vector<long long> ticked;
    for (nanoseconds wake : c.wakes) {
      while (auto tick = schedule.take(start + wake)) {
        ticked.push_back(tick->slot);
        EXPECT_EQ(tick->due, start + schedule.period() * tick->slot) << c.name;
      }
      EXPECT_GT(schedule.nextDue(), start + wake) << c.name;
    }
    EXPECT_EQ(ticked, c.ticked) << c.name;
    EXPECT_EQ(schedule.missed(), c.missed) << c.name;
  }
  // A second holds as many slots as the rate, not the 25 that 40 ms steps would make.
  app::FrameSchedule schedule(24, start);
  int taken = 0;
  for (auto t = 0ms; t < 1000ms; ++t) {
    while (schedule.take(start + t)) ++taken;
  }
  EXPECT_EQ(taken, 24);
}

// A tick may end its own clock.
TEST(RecordingRules, AFrameClockMayBeDestroyedByItsOwnTick) {
  std::unique_ptr<app::PeriodicTimer> timer;
  int ticks = 0;
  timer = app::QtFrameClock::factory()(30, [&](const app::FrameTick&) {
    ++ticks;
    timer.reset();
  });
  QEventLoop loop;
  QTimer::singleShot(300, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ticks, 1);
}
