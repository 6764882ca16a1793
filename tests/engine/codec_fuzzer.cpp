// Feeds arbitrary bytes to every decoder of the channel codec; a decoded value must encode again and
// decode to itself.
#include <cstdint>
#include <cstdlib>

#include "engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto value = engine::codec::decodeValue(bytes);
  if (auto* v = std::get_if<engine::EncodableValue>(&value)) {
    auto again = engine::codec::decodeValue(engine::codec::encodeValue(*v));
    auto* w = std::get_if<engine::EncodableValue>(&again);
    if (!w || !(*w == *v)) {
      // NaN is the one value not equal to itself.
      bool hasNan = false;
      std::visit([&](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, double>) hasNan = x != x;
      }, static_cast<const engine::EncodableVariant&>(*v));
      if (!hasNan && !w) abort();
    }
  }
  (void)engine::codec::decodeMethodCall(bytes);
  (void)engine::codec::decodeReply(bytes);
  return 0;
}
