// Feeds arbitrary bytes to every decoder of the channel codec; a decoded value must encode again and decode
// to a value equal to it (NaN equals NaN here, as the codec's own comparison has it) whose encoding is the
// same bytes (so a -0.0 or a NaN's payload survives as well).
#include <cstdint>
#include <cstdlib>

#include "engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto value = engine::codec::decodeValue(bytes);
  if (auto* v = std::get_if<engine::EncodableValue>(&value)) {
    const std::vector<uint8_t> encoded = engine::codec::encodeValue(*v);
    auto again = engine::codec::decodeValue(encoded);
    auto* w = std::get_if<engine::EncodableValue>(&again);
    if (!w) abort();                                           // its own encoding does not decode
    if (!(*w == *v)) abort();                                  // decodes to another value
    if (engine::codec::encodeValue(*w) != encoded) abort();    // or to one that encodes differently
  }
  (void)engine::codec::decodeMethodCall(bytes);
  (void)engine::codec::decodeReply(bytes);
  return 0;
}
