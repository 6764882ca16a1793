// The plugin's entry: makes the facility and publishes it. The facility's parts live in their own files.
#include "webrtc/webrtc_plugin.h"

#include <mutex>
#include <thread>

#include <openssl/crypto.h>

#include <QDebug>

#include "capture.h"
#include "engine/engine.h"
#include "gst_support.h"
#include "peer_connection_impl.h"
#include "video_renderer_impl.h"

namespace webrtc {

namespace {

class Facility : public WebrtcFacility {
 public:
  Facility() : fake_(detail::fakeMediaEnabled()) {}

  // Each operation that needs GStreamer starts the media layer when nobody has yet; its work then waits for
  // the start-up on a worker thread.
  QCoro::Task<std::vector<MediaDeviceInfo>> enumerateDevices() override {
    startMediaInBackground();
    const bool fake = fake_;
    std::function<std::vector<MediaDeviceInfo>()> work = [fake] { return detail::listDevices(fake); };
    auto listing = detail::runInThread<std::vector<MediaDeviceInfo>>(std::move(work));
    co_return co_await std::move(listing);
  }

  QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(QVariantMap constraints) override {
    const detail::CaptureRequest request = detail::parseConstraints(constraints);
    startMediaInBackground();
    auto opening = detail::openCapture(request, fake_);
    co_return co_await std::move(opening);
  }

  std::shared_ptr<VideoRenderer> createVideoRenderer() override { return detail::makeVideoRenderer(); }

  QCoro::Task<std::shared_ptr<PeerConnection>> createPeerConnection(QVariantMap configuration) override {
    startMediaInBackground();
    auto making = detail::makePeerConnection(std::move(configuration));
    co_return co_await std::move(making);
  }

 private:
  const bool fake_;
};

// The DTLS certificate is made once per process, when the first DTLS element is; doing it as soon as GStreamer
// is up keeps its cost (about 0.3 s) out of the first offer.
// The thread is joined at exit, so that the process never ends while it is still inside the TLS library. The
// TLS library is initialised before this object exists: exit handlers run in reverse order, so the join runs
// before the library's own clean-up (otherwise a quick exit crashes inside the half-made certificate).
struct CertificateWarmUp {
  bool tlsReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                                      nullptr) == 1;
  std::thread thread{[] {
    detail::waitForGst();
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(dtls);
  }};
  ~CertificateWarmUp() {
    if (thread.joinable()) thread.join();
  }
};

std::shared_ptr<WebrtcFacility> makeFacility() { return std::make_shared<Facility>(); }

}  // namespace

void startMediaInBackground() {
  detail::startGst();
  static CertificateWarmUp warmUp;
}

std::shared_ptr<WebrtcFacility> createWebrtcFacility() {
  startMediaInBackground();
  return makeFacility();
}

}  // namespace webrtc

void WebrtcPluginRegister(engine::PluginRegistrar* registrar) {
  if (!registrar) return;
  // Registration is part of opening the window: the media layer starts later (startMediaInBackground, once
  // the window has painted, or with the first operation that needs it).
  registrar->publish<webrtc::WebrtcFacility>(webrtc::kFacilityName, webrtc::makeFacility());
  qInfo() << "webrtc: facility registered";
}
