#include "gst_support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QDebug>
#include <QMetaObject>
#include <QUuid>

namespace webrtc::detail {

namespace {

struct GstStartUp {
  std::mutex mutex;
  std::condition_variable done;
  bool started = false;
  std::atomic<bool> ready{false};
  std::thread thread;
};

// Never destroyed: detached workers may still be waiting on it while the process exits.
GstStartUp& gstStartUp() {
  static auto* startUp = new GstStartUp;
  return *startUp;
}

// Joins the start-up thread at exit, so that the process never ends while GStreamer is half made.
struct GstStartUpJoin {
  ~GstStartUpJoin() {
    GstStartUp& s = gstStartUp();
    std::thread thread;
    {
      std::lock_guard lock(s.mutex);
      thread = std::move(s.thread);
    }
    if (thread.joinable()) thread.join();
  }
};

#if defined(__GLIBC__)
// Video buffers (hundreds of KiB to a few MiB each) are made and freed on streaming threads, and every
// connection brings new threads. glibc gives each new thread an arena of its own, up to eight a core, and an
// arena keeps freed space up to its trim threshold (twice the largest block glibc has mapped and handed back,
// several MiB once a full-size frame has been freed), so resident memory grew with every call joined and left
// while the memory in use stayed flat. Two arenas keep that space where the next buffers reuse it. (A fixed
// mmap threshold would hand every large buffer back at once, but then each of the recorder's full-size frames
// pays thousands of page faults.)
//
// glibc fixes its arena limit the first time a thread needs a new arena past the eighth; a limit set after
// that is ignored. By the time GStreamer starts, Qt's and the accessibility layer's threads have often gone
// past it, so the limit is set when this library is loaded, before the program has any thread but its first.
[[maybe_unused]] const bool kMallocArenasLimited = mallopt(M_ARENA_MAX, 2) == 1;
#endif

}  // namespace

void startGst() {
  GstStartUp& s = gstStartUp();
  std::lock_guard lock(s.mutex);
  if (s.started) return;
  s.started = true;
  static GstStartUpJoin join;
  s.thread = std::thread([&s] {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    {
      std::lock_guard lock(s.mutex);
      s.ready = true;
    }
    s.done.notify_all();
  });
}

void waitForGst() {
  GstStartUp& s = gstStartUp();
  if (s.ready) return;
  startGst();
  std::unique_lock lock(s.mutex);
  s.done.wait(lock, [&s] { return s.ready.load(); });
}

void postToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QCoro::Task<void> runInThreadVoid(std::function<void()> fn) {
  std::function<bool()> work = [fn = std::move(fn)] {
    fn();
    return true;
  };
  auto running = runInThread<bool>(std::move(work));
  co_await std::move(running);
}

QCoro::Task<StructurePtr> awaitGstPromise(std::function<void(GstPromise*)> emitSignal, QString what) {
  using Holder = Completion<StructurePtr>;
  auto* holder = new Holder();
  auto awaiter = holder->wait();
  // The change function runs on webrtcbin's thread once the promise is answered. A promise that is dropped
  // unanswered (the element shut down) deletes the holder, which resolves it with an error.
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) {
        auto* h = static_cast<Holder*>(data);
        Outcome<StructurePtr> out;
        const GstPromiseResult result = gst_promise_wait(p);  // already answered: returns at once
        const GstStructure* reply = result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(p) : nullptr;
        GError* error = nullptr;
        if (reply && gst_structure_has_field(reply, "error")) {
          gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        }
        if (error) {
          out.error = QString::fromUtf8(error->message);
          g_error_free(error);
        } else if (result != GST_PROMISE_RESULT_REPLIED) {
          out.error = QStringLiteral("the connection is closed");
        } else {
          out.value = reply ? StructurePtr(gst_structure_copy(reply), gst_structure_free) : StructurePtr();
        }
        h->resolve(std::move(out));
      },
      holder, [](gpointer data) { delete static_cast<Holder*>(data); });
  emitSignal(promise);
  gst_promise_unref(promise);
  try {
    co_return co_await awaiter;
  } catch (const WebrtcError& e) {
    throw WebrtcError(what + QStringLiteral(" failed: ") + e.message());
  }
}

namespace {

// Once a pipeline has gone, what its elements held (buffer pools, encoder and decoder state, frames in flight)
// is free, but glibc keeps free pages inside its arenas until it is told. Connections made and closed one
// after another (a guest who leaves and joins again, announcements of guests who never connect) left that
// space scattered between blocks still in use, where the next connection's buffers rarely fit, and resident
// memory grew with each while the memory in use stayed flat. The thread that shut the pipeline down hands
// the free pages back. One trim runs at a time; requests made while it runs are served by one more.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
  static std::atomic<int> requests{0};
  if (requests.fetch_add(1) != 0) return;
  int served = 0;
  do {
    served = requests.load();
    malloc_trim(0);
  } while (requests.fetch_sub(served) != served);
#endif
}

void shutDownNow(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  giveBackFreedMemory();
}

}  // namespace

QCoro::Task<void> shutDownPipeline(GstElement* pipeline) {
  if (!pipeline) co_return;
  std::function<void()> work = [pipeline] { shutDownNow(pipeline); };
  auto running = runInThreadVoid(std::move(work));
  co_await std::move(running);
}

void shutDownPipelineDetached(GstElement* pipeline) {
  if (!pipeline) return;
  std::thread([pipeline] { shutDownNow(pipeline); }).detach();
}

namespace {

struct BusContext {
  const char* tag;
  GstElement* pipeline;  // the bus's owner; alive whenever a message is posted
};

// What becomes of one message posted on a pipeline's bus (on the posting thread).
GstBusSyncReply handleBusMessage(const BusContext& context, GstMessage* msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      const bool isError = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
      if (isError) gst_message_parse_error(msg, &error, &debug);
      else gst_message_parse_warning(msg, &error, &debug);
      qWarning().noquote() << "webrtc:" << context.tag << GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))
                           << (error ? error->message : "");
      if (error) g_error_free(error);
      g_free(debug);
      // Errors stay on the bus for whoever waits for them while opening.
      return isError ? GST_BUS_PASS : GST_BUS_DROP;
    }
    case GST_MESSAGE_LATENCY: {
      // Never on the posting (streaming) thread: recalculating queries every element.
      GstElement* owner = GST_ELEMENT(gst_object_ref(context.pipeline));
      postToMain([owner] {
        gst_bin_recalculate_latency(GST_BIN(owner));
        gst_object_unref(owner);
      });
      return GST_BUS_DROP;
    }
    default:
      return GST_BUS_DROP;
  }
}

}  // namespace

void installBusHandler(GstElement* pipeline, const char* tag) {
  GstBus* bus = gst_element_get_bus(pipeline);
  // A sync handler that drops a message owns it and must unref it: a message left unreffed keeps its source
  // element (and through the element's pads and children, the whole pipeline with its sockets and threads)
  // alive for good.
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* msg, gpointer data) -> GstBusSyncReply {
        const GstBusSyncReply reply = handleBusMessage(*static_cast<const BusContext*>(data), msg);
        if (reply == GST_BUS_DROP) gst_message_unref(msg);
        return reply;
      },
      new BusContext{tag, pipeline}, [](gpointer data) { delete static_cast<BusContext*>(data); });
  gst_object_unref(bus);
}

std::optional<QString> popBusError(GstElement* pipeline, GstClockTime timeout) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (!msg) return std::nullopt;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &error, &debug);
  QString text = QString::fromUtf8(error ? error->message : "unknown error");
  if (error) g_error_free(error);
  g_free(debug);
  gst_message_unref(msg);
  return text;
}

bool fakeMediaEnabled() { return qEnvironmentVariable("LUMENVALE_FAKE_MEDIA") == QLatin1String("1"); }

QString newId(const char* prefix) {
  return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace webrtc::detail
