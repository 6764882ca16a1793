// The host's side of the recorder channel "lumenvale/mp4".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

namespace host {

class Recorder;

// Creates the channel and the one Recorder and installs HandleRecorderCall as the channel's handler, which
// shares ownership of both until the messenger drops it (when the engine shuts down).
void InstallRecorderChannel(engine::BinaryMessenger* messenger);

// Answers one call on the channel, exactly once and before it returns.
void HandleRecorderCall(Recorder& recorder, const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result);

// An integer argument: the key's value when it is a 32-bit integer, the low 32 bits of a 64-bit one, else
// (missing, floating-point, string, not a map) the fallback.
int32_t ReadIntArgument(const engine::EncodableValue& arguments, const std::string& key, int32_t fallback);

}  // namespace host
