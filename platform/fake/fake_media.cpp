/*
 * Stands in for the media layers in tests: writers store what they are given in a log shared with
 * the platform that made them, and capture clients replay queued packets. Each step returns its
 * scripted failure code, or records and succeeds. The log outlives the writer through shared
 * ownership, and its mutex guards every access made here. Call order is not enforced, so a sample
 * written before BeginWriting is recorded too.
 */
#include "fake/fake_media.h"

namespace platform::fake {
namespace {

class FakeSinkWriter : public media::SinkWriter {
 public:
  // Takes the failures by value, so changing the platform's codes later does not affect a writer
  // already made.
  FakeSinkWriter(std::shared_ptr<FakeWriterLog> log, FakeFailures failures)
      : log_(std::move(log)), failures_(failures) {}
  ~FakeSinkWriter() override {
    std::lock_guard lock(log_->mutex);
    ++log_->writersDestroyed;
  }

  // The index is the number of streams added before: the first gets 0, the second 1. A scripted
  // failure leaves the index and the log untouched.
  Status AddStream(const media::MediaType& type, uint32_t* index) override {
    Status failure = type.majorType == media::MajorType::video ? failures_.addVideo : failures_.addAudio;
    if (failure != media::kOk) return failure;
    std::lock_guard lock(log_->mutex);
    *index = uint32_t(log_->outputTypes.size());
    log_->outputTypes.push_back(type);
    return media::kOk;
  }

  Status SetInputMediaType(uint32_t index, const media::MediaType& type) override {
    Status failure = type.majorType == media::MajorType::video ? failures_.inputVideo : failures_.inputAudio;
    if (failure != media::kOk) return failure;
    std::lock_guard lock(log_->mutex);
    log_->inputTypes[index] = type;
    return media::kOk;
  }

  Status BeginWriting() override {
    if (failures_.begin != media::kOk) return failures_.begin;
    std::lock_guard lock(log_->mutex);
    log_->began = true;
    return media::kOk;
  }

  Status WriteSample(uint32_t index, media::MediaSample sample) override {
    std::lock_guard lock(log_->mutex);
    // The bounds check keeps an unknown index from reading past the types; such a sample counts as
    // non-video and is still recorded.
    bool video = index < log_->outputTypes.size() && log_->outputTypes[index].majorType == media::MajorType::video;
    if (video && failures_.writeVideo != media::kOk) return failures_.writeVideo;
    log_->samples.push_back({index, std::move(sample)});
    return media::kOk;
  }

  Status Finalize() override {
    std::lock_guard lock(log_->mutex);
    // Counted before the result is returned, so failing calls count as well.
    ++log_->finalizeCalls;
    return failures_.finalize;
  }

 private:
  std::shared_ptr<FakeWriterLog> log_;
  FakeFailures failures_;
};

}  // namespace

// Locks the mutex itself, so the caller must not hold it. Returns copies in writing order.
std::vector<FakeWriterLog::Written> FakeWriterLog::samplesOf(uint32_t stream) {
  std::lock_guard lock(mutex);
  std::vector<Written> out;
  for (const auto& s : samples) {
    if (s.stream == stream) out.push_back(s);
  }
  return out;
}

Status FakeMediaPlatform::Startup() {
  ++startupCalls;
  return failures.startup;
}

Status FakeMediaPlatform::CreateSinkWriter(const std::string& path, const media::SinkWriterAttributes& attributes,
                                           std::unique_ptr<media::SinkWriter>* writer) {
  if (failures.create != media::kOk) return failures.create;
  {
    // Clears the previous writer's records but keeps the counters running. The lock must end with
    // this block: assigning to the writer below may destroy an older one, whose destructor takes
    // the same mutex.
    std::lock_guard lock(log->mutex);
    log->path = path;
    log->attributes = attributes;
    log->outputTypes.clear();
    log->inputTypes.clear();
    log->samples.clear();
    log->began = false;
    ++log->writersCreated;
  }
  *writer = std::make_unique<FakeSinkWriter>(log, failures);
  return media::kOk;
}

Status FakeCaptureClient::NextPacketSize(uint32_t* frames) {
  std::lock_guard lock(mutex_);
  *frames = packets_.empty() ? 0 : packets_.front().frames;
  return media::kOk;
}

Status FakeCaptureClient::GetBuffer(const float** data, uint32_t* frames, uint32_t* flags, uint64_t* position,
                                    int64_t* captureTime) {
  std::lock_guard lock(mutex_);
  if (packets_.empty()) return media::kErrorInvalidState;
  // Moved out of the queue so the exposed data survives a later push; the next GetBuffer replaces
  // it.
  current_ = std::move(packets_.front());
  packets_.pop_front();
  *frames = current_.frames;
  if (position) *position = position_;
  // Silent packets advance it too: after packets of 480 and 240 frames, the next one starts at
  // 720.
  position_ += current_.frames;
  if (captureTime) *captureTime = current_.captureTime;
  *flags = current_.silent ? media::kBufferFlagSilent : 0;
  // A silent packet still exposes its bytes, whatever they hold; the flag is what counts.
  *data = current_.samples.empty() ? nullptr : current_.samples.data();
  return media::kOk;
}

Status FakeCaptureClient::ReleaseBuffer(uint32_t frames) {
  // The packet already left the queue in GetBuffer, so this just checks the count; a partial
  // release is refused.
  return frames == current_.frames ? media::kOk : media::kErrorInvalidArgument;
}

void FakeCaptureClient::push(FakePacket packet) {
  std::lock_guard lock(mutex_);
  packets_.push_back(std::move(packet));
}

std::unique_ptr<media::CaptureClient> FakeAudioCapture::Open(media::CaptureEndpoint endpoint) {
  ++opens;
  // Moving the client out leaves null behind, so a second Open of the same endpoint gives null,
  // though it is counted.
  return endpoint == media::CaptureEndpoint::microphone ? std::move(microphone) : std::move(systemSound);
}

}  // namespace platform::fake
