// The host's side of the recorder channel "lumenvale/mp4".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace host {

class CaptionBurner;
class Recorder;

// Creates the channel, the one Recorder and the caption burner and installs HandleRecorderCall as the
// channel's handler, which shares ownership of them until the messenger drops it (when the engine shuts down).
void InstallRecorderChannel(engine::BinaryMessenger* messenger);

// Besides the replies every caller relies on, two tell that the file could not be written any further (a full
// disk, or another write failure): "frame" then answers the error FailureCode(...) with the recorder's error
// text, and "stop" adds the key "failure" with the same code. A caller that does not know them sees a frame
// error and a stop reply with one key more.
//
// Answers one call on the channel, exactly once: before it returns, except "burnCaptions", which is answered
// on the main thread when its burn ends. Without a burner, "burnCaptions" and "captionProgress" are not
// implemented.
// A "frame" call's bytes are handed to the recorder (see Recorder::PushOwnedVideoFrame): the call's byte list
// afterwards holds another buffer of the same size. Its "at", when it has one, is when the frame was taken, on
// the steady clock in 100 ns units (the recorder's clock); a frame without it is timed by its arrival.
void HandleRecorderCall(Recorder& recorder, engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result, CaptionBurner* burner = nullptr);

// "disk_full" when the recorder's write failure means a full disk (or quota), else "write_failed".
std::string FailureCode(int32_t writeFailure);

// An integer argument: the key's value when it is a 32-bit integer, the low 32 bits of a 64-bit one, else
// (missing, floating-point, string, not a map) the fallback.
int32_t ReadIntArgument(const engine::EncodableValue& arguments, const std::string& key, int32_t fallback);

}  // namespace host
