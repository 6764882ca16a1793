// The media layer's streaming threads come and go with every connection. However many threads a process
// has made before GStreamer starts (Qt's, the accessibility layer's), they and all later ones share at most
// two malloc arenas, so memory freed on those threads stays where later buffers reuse it.
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST(MallocArenas, ThreadsBeforeAndAfterGStreamerStartsShareTwo) {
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

}  // namespace
