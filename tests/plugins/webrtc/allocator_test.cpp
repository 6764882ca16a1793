// What the media layer asks of glibc's allocator. Its streaming threads come and go with every connection,
// and every connection makes and frees frame-sized buffers on them:
// - however many threads a process has made before GStreamer starts (Qt's, the accessibility layer's), they
//   and all later ones share at most two malloc arenas, so memory freed on those threads stays where later
//   buffers reuse it;
// - once a pipeline has been shut down, the free pages scattered between blocks still in use are handed back
//   to the system.
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <QFile>
#include <gtest/gtest.h>

#include "plugins/webrtc/src/gst_support.h"
#include "support/test_env.h"
#include "webrtc/webrtc_plugin.h"

namespace {

// The arenas malloc_info reports.
int mallocArenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++count;
  std::free(text);
  return count;
}

// Resident memory of the process, in MiB.
double residentMiB() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// `count` threads that each allocate and free a video-frame-sized block while all of them are running.
void allocateOnThreads(int count) {
  std::barrier allRunning(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&allRunning] {
      void* volatile block = std::malloc(640 * 480 * 4);
      allRunning.arrive_and_wait();
      std::free(block);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(MediaAllocator, ThreadsBeforeAndAfterGStreamerStartsShareTwoArenas) {
  if (std::getenv("LV_SANITIZED")) GTEST_SKIP() << "the sanitizer brings an allocator of its own";
  // More threads than glibc's first eight arenas, before anything of GStreamer has run.
  allocateOnThreads(16);
  EXPECT_LE(mallocArenas(), 2) << "arenas before GStreamer started";
  // The fake devices are listed once GStreamer has started.
  qputenv("LUMENVALE_FAKE_MEDIA", "1");
  ASSERT_FALSE(testenv::runTask(webrtc::createWebrtcFacility()->enumerateDevices()).empty());
  allocateOnThreads(16);
  EXPECT_LE(mallocArenas(), 2) << "arenas after GStreamer started";
}

TEST(MediaAllocator, APipelineShutDownHandsFreedPagesBack) {
  if (std::getenv("LV_SANITIZED")) GTEST_SKIP() << "the sanitizer brings an allocator of its own";
  constexpr int kFrames = 64;
  constexpr size_t kFrameBytes = 512 << 10;
  constexpr double kFreedMiB = kFrames / 2 * double(kFrameBytes) / (1 << 20);
  std::vector<void*> kept;
  const double before = residentMiB();
  // As on a streaming thread: once a large buffer has been freed, glibc serves blocks of that size from its
  // arena, and frames freed between others still in use leave holes that stay resident.
  std::thread([&kept] {
    void* volatile large = std::malloc(16 << 20);
    std::memset(large, 1, 16 << 20);
    std::free(large);
    std::vector<void*> frames;
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(std::malloc(kFrameBytes));
      std::memset(frames.back(), 1, kFrameBytes);
    }
    for (int i = 0; i < kFrames; ++i) {
      if (i % 2) kept.push_back(frames[size_t(i)]);
      else std::free(frames[size_t(i)]);
    }
  }).join();
  const double holding = residentMiB();

  webrtc::detail::waitForGst();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  testenv::runTask(webrtc::detail::shutDownPipeline(pipeline));
  const double after = residentMiB();
  for (void* block : kept) std::free(block);
  std::printf("resident: %.1f MiB, %.1f MiB with %.0f MiB of frames in use and as much freed between them, "
              "%.1f MiB after a pipeline was shut down\n", before, holding, kFreedMiB, after);
  ASSERT_GE(holding - before, 2 * kFreedMiB * 0.75) << "the freed frames were handed back at once";
  EXPECT_GE(holding - after, kFreedMiB * 0.75) << "the freed frames stayed resident";
}

}  // namespace
