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

// Answers one call on the channel, exactly once: before it returns, except "burnCaptions", which is answered
// on the main thread when its burn ends. Without a burner, "burnCaptions" and "captionProgress" are not
// implemented.
void HandleRecorderCall(Recorder& recorder, const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result, CaptionBurner* burner = nullptr);

// An integer argument: the key's value when it is a 32-bit integer, the low 32 bits of a 64-bit one, else
// (missing, floating-point, string, not a map) the fallback.
int32_t ReadIntArgument(const engine::EncodableValue& arguments, const std::string& key, int32_t fallback);

}  // namespace host
