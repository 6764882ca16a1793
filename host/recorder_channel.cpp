/*
 * Turns calls on the recorder channel into calls on one Recorder and one CaptionBurner, and their
 * outcomes into replies. InstallRecorderChannel makes both and a handler that passes each call to
 * HandleRecorderCall, which picks a branch by the method name. The recorder holds the state
 * between calls: "prepare" may come first, "start" opens the file, "frame" calls feed it and
 * "stop" ends it. A missing or wrongly typed number, path or switch falls back to a default.
 */
#include "host/recorder_channel.h"

#include <optional>

#include <QtGlobal>

#include "host/caption_burner.h"
#include "host/recorder.h"

namespace host {

using engine::ByteList;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr char kChannelName[] = "lumenvale/mp4";

// Arguments that are no map give null, as a missing key does, so callers handle both cases with
// one check.
const EncodableValue* lookUp(const EncodableValue& arguments, const std::string& key) {
  return arguments.is<EncodableMap>() ? arguments.find(key) : nullptr;
}

// A time: the key's value when it is an integer (64 or 32 bits), else none.
std::optional<int64_t> timeArgument(const EncodableValue& arguments, const std::string& key) {
  const EncodableValue* value = lookUp(arguments, key);
  if (!value) return std::nullopt;
  // Kept at full width, unlike in ReadIntArgument: in 100 ns units a time passes the signed 32-bit
  // range after about 215 seconds.
  if (const auto* large = value->getIf<int64_t>()) return *large;
  if (const auto* small = value->getIf<int32_t>()) return *small;
  return std::nullopt;
}

}  // namespace

// The key's value when it is a 32-bit integer, its low 32 bits when it is a 64-bit one, else the default.
int32_t ReadIntArgument(const EncodableValue& arguments, const std::string& key, int32_t fallback) {
  const EncodableValue* value = lookUp(arguments, key);
  if (!value) return fallback;
  if (const auto* small = value->getIf<int32_t>()) return *small;
  // Going through uint32_t drops the high half: 4294967298 (2^32 + 2) gives 2, and 4294967295
  // gives -1.
  if (const auto* large = value->getIf<int64_t>()) return static_cast<int32_t>(static_cast<uint32_t>(*large));
  return fallback;
}

std::string FailureCode(int32_t writeFailure) {
  return Recorder::IsDiskFull(writeFailure) ? "disk_full" : "write_failed";
}

void HandleRecorderCall(Recorder& recorder, engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result, CaptionBurner* burner) {
  const EncodableValue& arguments = call.arguments;
  const std::string& method = call.method;

  if (method == "start") {
    const EncodableValue* pathValue = lookUp(arguments, "path");
    const std::string* path = pathValue ? pathValue->getIf<std::string>() : nullptr;
    // Nothing is checked here: a missing size is passed on as 0 and a missing path as empty, and
    // BeginRecording's result decides the reply.
    const auto fps = static_cast<uint32_t>(ReadIntArgument(arguments, "fps", 24));
    const auto height = static_cast<uint32_t>(ReadIntArgument(arguments, "height", 0));
    const auto width = static_cast<uint32_t>(ReadIntArgument(arguments, "width", 0));
    // The speech-audio companion that captions read.
    const EncodableValue* wavValue = lookUp(arguments, "wavPath");
    const std::string* wavPath = wavValue ? wavValue->getIf<std::string>() : nullptr;
    // Set on every start, empty without a "wavPath", so that a path given for an earlier start
    // cannot carry over. It has to precede BeginRecording, which takes it.
    recorder.SetSpeechTrackPath(wavPath ? *wavPath : std::string());
    if (recorder.BeginRecording(path ? *path : std::string(), width, height, fps)) {
      result->success(true);
      return;
    }
    // Nothing runs after the failed start, so this only fetches the error text.
    Recorder::Ending ending = recorder.EndRecording();
    result->error("start_failed", ending.error.empty() ? "Could not start the recorder" : ending.error);
  } else if (method == "frame") {
    // Looked up through call.arguments rather than the const reference, because the recorder may
    // swap the buffer inside the call's own list.
    EncodableValue* data = call.arguments.is<EncodableMap>() ? call.arguments.find("data") : nullptr;
    ByteList* bytes = data ? data->getIf<ByteList>() : nullptr;
    if (!bytes) {
      result->success(false);
      return;
    }
    const auto h = static_cast<uint32_t>(ReadIntArgument(arguments, "h", 0));
    const auto w = static_cast<uint32_t>(ReadIntArgument(arguments, "w", 0));
    const bool written = recorder.PushOwnedVideoFrame(*bytes, w, h, timeArgument(arguments, "at"));
    // A refused frame alone, such as one of the wrong size, is no error and gets the reply false.
    // isRunning is checked too because writeFailure keeps the last recording's code after it has
    // ended.
    if (!written && recorder.isRunning() && recorder.writeFailure() != platform::media::kOk) {
      // The file cannot be written any further: the caller has to end the recording.
      result->error(FailureCode(recorder.writeFailure()), recorder.errorText());
      return;
    }
    result->success(written);
  } else if (method == "mute") {
    const EncodableValue* value = lookUp(arguments, "muted");
    const bool* muted = value ? value->getIf<bool>() : nullptr;
    recorder.muted.exchange(muted ? *muted : false);
    result->success();
  } else if (method == "prepare") {
    // Sent at the record press: the sound endpoints open while the studio prepares the picture.
    const EncodableValue* value = lookUp(arguments, "muted");
    const bool* muted = value ? value->getIf<bool>() : nullptr;
    recorder.PrepareCapture(muted ? *muted : false);
    result->success();
  } else if (method == "stop") {
    Recorder::Ending ending = recorder.EndRecording();
    EncodableMap reply;
    reply[EncodableValue("path")] = EncodableValue(ending.path);
    reply[EncodableValue("encoded")] = EncodableValue(static_cast<int32_t>(ending.framesWritten));
    reply[EncodableValue("error")] = EncodableValue(ending.error);
    reply[EncodableValue("persons")] = EncodableValue(EncodableList{});
    // Asked after EndRecording, so a failure recorded while ending is reported too. The reply is
    // still a success, with the path and frame count.
    if (recorder.writeFailure() != platform::media::kOk) {
      reply[EncodableValue("failure")] = EncodableValue(FailureCode(recorder.writeFailure()));
    }
    result->success(EncodableValue(std::move(reply)));
  } else if (method == "burnCaptions" && burner) {
    std::string fault;
    std::optional<BurnRequest> request = ReadBurnRequest(arguments, fault);
    if (!request) {
      result->error("bad_arguments", fault);
      return;
    }
    // Shared because the callback keeps it until the burn ends, while the busy reply below needs
    // it when Start refuses. Start must not run the callback when it returns false, or the call
    // would get two answers.
    std::shared_ptr<engine::MethodResult> pending(std::move(result));
    const bool started = burner->Start(std::move(*request), [pending](const std::string& error) {
      if (error.empty()) {
        pending->success(true);
      } else {
        pending->error("burn_failed", error);
      }
    });
    if (!started) pending->error("busy", "captions are already being added to a video");
  } else if (method == "captionProgress" && burner) {
    result->success(EncodableValue(static_cast<int32_t>(burner->Progress())));
  } else {
    result->notImplemented();
  }
}

void InstallRecorderChannel(engine::BinaryMessenger* messenger) {
  auto channel = std::make_shared<engine::MethodChannel>(messenger, kChannelName);
  // One recorder serves all calls, so a capture opened by "prepare" is there for the later
  // "start".
  auto recorder = std::make_shared<Recorder>();
  auto burner = std::make_shared<CaptionBurner>();
  // The handler shares ownership of the channel, the recorder and the burner; all go when the messenger drops it.
  channel->setMethodCallHandler([channel, recorder, burner](engine::MethodCall& call,
                                                            std::unique_ptr<engine::MethodResult> result) {
    HandleRecorderCall(*recorder, call, std::move(result), burner.get());
  });
  qInfo("recorder: channel %s installed", kChannelName);
}

}  // namespace host
