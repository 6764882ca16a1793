// The standard binary codec for channel messages.
//
// Wire form of a value: one tag byte, then the payload, little-endian:
//   0 null | 1 true | 2 false | 3 int32 (4 bytes) | 4 int64 (8 bytes)
//   6 float64 (padded to an 8-byte boundary, then 8 bytes) | 7 string (size, UTF-8 bytes)
//   8 byte list (size, bytes) | 12 list (size, values) | 13 map (size, key/value pairs)
// A size is one byte below 254; 254 then a uint16; 255 then a uint32.
// A method call is the method name (a string value) followed by the argument value. A reply envelope is
// 0 then the result value, or 1 then code (string), message (string or null) and details.
//
// Decoding never reads past the buffer, checks every size against what is left before allocating, limits
// nesting depth, and rejects unknown tags and trailing bytes with a DecodeError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/encodable_value.h"

namespace engine {

struct DecodeError {
  std::string message;
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// A reply: success with a value, an error, or not implemented (an empty envelope).
struct MethodError {
  std::string code;
  std::string message;
  EncodableValue details;
};
struct NotImplemented {};
using MethodReply = std::variant<EncodableValue, MethodError, NotImplemented>;

template <class T>
using DecodeResult = std::variant<T, DecodeError>;

namespace codec {

constexpr int kMaxDepth = 64;

std::vector<uint8_t> encodeValue(const EncodableValue& value);
DecodeResult<EncodableValue> decodeValue(std::span<const uint8_t> bytes);

std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
// Byte-list bytes written straight into a message by their owner, in place of a list in the arguments: the
// message is the one the arguments would give with `size` bytes in `standIn`'s place. `fill` writes exactly
// `size` bytes at the pointer it is given, during the encoding.
struct ByteListSource {
  const ByteList* standIn = nullptr;  // the list (by address) in the call's arguments that these bytes replace
  size_t size = 0;
  std::function<void(uint8_t* into)> fill;
};
// encodeMethodCall into `out`, resized to the message's exact length (a buffer from a BufferPool keeps its
// memory); with `source`, one byte list's bytes come from it instead of being copied from the arguments.
void encodeMethodCallInto(const MethodCall& call, std::vector<uint8_t>& out, const ByteListSource* source = nullptr);
// Gives a buffer of the size asked for (its contents unspecified), for example from a BufferPool.
using BufferSource = std::function<std::vector<uint8_t>(size_t size)>;
// With `buffers`, byte lists are decoded into buffers taken from it.
DecodeResult<MethodCall> decodeMethodCall(std::span<const uint8_t> bytes, const BufferSource& buffers = {});

// Not implemented is encoded as an empty envelope.
std::vector<uint8_t> encodeReply(const MethodReply& reply);
DecodeResult<MethodReply> decodeReply(std::span<const uint8_t> bytes);

}  // namespace codec
}  // namespace engine
