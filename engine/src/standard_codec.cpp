/*
 * Converts values, method calls and replies to and from a compact binary form in which a tag byte
 * precedes each value. Encoding runs the same write function twice through Writer, first to
 * measure and then to fill the buffer. Decoding goes through Reader, which checks the remaining
 * length before it reads and throws Failure on bad input. guarded catches that and returns it as a
 * DecodeError, so malformed bytes reach callers as a result, not as an exception. Writer and
 * Reader must change together: tags, sizes and padding have to match.
 */
#include "engine/standard_codec.h"

#include <cstring>
#include <limits>

namespace engine::codec {
namespace {

// True and false have a tag each and so need no payload. The reader refuses a number that is not
// listed here.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kByteList = 8,
  kList = 12,
  kMap = 13,
};

// Writes values in two passes: one that only counts (no buffer), then one into a buffer of exactly that
// size, so that a message is allocated once and never moved while it grows.
class Writer {
 public:
  // `out`: where to write, sized to the count beforehand; null counts only. `source`: supplies the bytes of
  // one byte list in its place.
  Writer(uint8_t* out, const ByteListSource* source) : out_(out), source_(source) {}

  // Advances in the counting pass too, since the padding depends on it: both passes must see the
  // same positions.
  size_t pos = 0;

  void put(const void* data, size_t n) {
    if (out_ && n) std::memcpy(out_ + pos, data, n);
    pos += n;
  }
  void byte(uint8_t b) { put(&b, 1); }
  template <class T>
  void raw(T value) {
    put(&value, sizeof(T));  // little-endian host
  }
  // Short sizes take one byte; 254 and 255 announce a 16-bit or 32-bit size. So 253 is written as
  // 253, 254 as 254 254 0, and 70000 as 255 followed by four bytes.
  void size(size_t n) {
    if (n < 254) {
      byte(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(static_cast<uint16_t>(n));
    } else {
      byte(255);
      raw(static_cast<uint32_t>(n));
    }
  }
  // Pads relative to the start of the message, not of the value. A double encoded alone has its
  // tag at 0 and gets seven zeros; in a reply, where the envelope byte comes first, it gets six.
  void align(size_t alignment) {
    while (pos % alignment != 0) byte(0);
  }

  void value(const EncodableValue& v) {
    std::visit(
        [this](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            byte(kNull);
          } else if constexpr (std::is_same_v<T, bool>) {
            byte(x ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            byte(kInt32);
            raw(x);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            byte(kInt64);
            raw(x);
          } else if constexpr (std::is_same_v<T, double>) {
            byte(kFloat64);
            align(8);
            raw(x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            byte(kString);
            size(x.size());
            put(x.data(), x.size());
          } else if constexpr (std::is_same_v<T, ByteList>) {
            byte(kByteList);
            if (source_ && &x == source_->standIn) {
              size(source_->size);
              // Called in the second pass only. It writes straight into the buffer, hence the
              // separate step of pos below.
              if (out_ && source_->size) source_->fill(out_ + pos);
              pos += source_->size;
            } else {
              size(x.size());
              put(x.data(), x.size());
            }
          } else if constexpr (std::is_same_v<T, EncodableList>) {
            byte(kList);
            size(x.size());
            for (const auto& item : x) value(item);
          } else {
            byte(kMap);
            size(x.size());
            for (const auto& [key, item] : x) {
              value(key);
              value(item);
            }
          }
        },
        static_cast<const EncodableVariant&>(v));
  }

 private:
  uint8_t* out_;
  const ByteListSource* source_;
};

// Runs `write` once to count and once into `out`, resized to the count.
template <class Fn>
void writeExactly(std::vector<uint8_t>& out, const ByteListSource* source, Fn write) {
  // Both runs must write the same bytes, so the write function may not change what it reads. A
  // reused buffer is reallocated only when the message exceeds its capacity.
  Writer counter(nullptr, source);
  write(counter);
  out.resize(counter.pos);
  Writer writer(out.data(), source);
  write(writer);
}

struct Failure {
  std::string message;
};

// Keeps pos_ at or below the size of the input, which is what lets remaining() subtract without
// wrapping. It does not own the bytes; decoded strings and lists are copies.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, const BufferSource* buffers) : bytes_(bytes), buffers_(buffers) {}

  bool atEnd() const { return pos_ == bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }

  uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }
  template <class T>
  T raw() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }
  // A longer form than needed is accepted as well: 254 5 0 reads as 5.
  size_t size() {
    const uint8_t first = byte();
    if (first < 254) return first;
    if (first == 254) return raw<uint16_t>();
    return raw<uint32_t>();
  }
  // Mirrors the writer's padding; the skipped bytes are not inspected.
  void align(size_t alignment) {
    const size_t mod = pos_ % alignment;
    if (mod) {
      need(alignment - mod);
      pos_ += alignment - mod;
    }
  }

  EncodableValue value(int depth) {
    // Bounds the recursion, and with it the stack a message can use. The outermost value has depth
    // 0, so one at kMaxDepth is still read.
    if (depth > kMaxDepth) throw Failure{"nesting deeper than " + std::to_string(kMaxDepth)};
    const uint8_t tag = byte();
    switch (tag) {
      case kNull:
        return EncodableValue();
      case kTrue:
        return EncodableValue(true);
      case kFalse:
        return EncodableValue(false);
      case kInt32:
        return EncodableValue(raw<int32_t>());
      case kInt64:
        return EncodableValue(raw<int64_t>());
      case kFloat64:
        align(8);
        return EncodableValue(raw<double>());
      case kString: {
        const size_t n = size();
        need(n);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return EncodableValue(std::move(s));
      }
      case kByteList: {
        const size_t n = size();
        need(n);
        ByteList list;
        // The source is null for plain values and replies, and may be an empty function for calls;
        // both fall back to a fresh copy.
        if (buffers_ && *buffers_) {
          list = (*buffers_)(n);
          list.resize(n);  // as asked, whatever the source gave
          if (n) std::memcpy(list.data(), bytes_.data() + pos_, n);
        } else {
          list.assign(bytes_.begin() + pos_, bytes_.begin() + pos_ + n);
        }
        pos_ += n;
        return EncodableValue(std::move(list));
      }
      case kList: {
        const size_t n = size();
        need(n);  // every element takes at least one byte: no giant reservation from a forged count
        EncodableList list;
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
        return EncodableValue(std::move(list));
      }
      case kMap: {
        const size_t n = size();
        // An entry takes at least two bytes, a tag for the key and one for the value: with 9 bytes
        // left, 4 entries are the most. Halving the remainder avoids an overflow from doubling n.
        if (n > remaining() / 2) throw Failure{"map size exceeds the message"};
        EncodableMap map;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue key = value(depth + 1);
          EncodableValue item = value(depth + 1);
          // When a key occurs twice, the later value replaces the earlier one.
          map.insert_or_assign(std::move(key), std::move(item));
        }
        return EncodableValue(std::move(map));
      }
      default:
        throw Failure{"unknown type tag " + std::to_string(tag) + " at offset " + std::to_string(pos_ - 1)};
    }
  }

 private:
  void need(size_t n) {
    // Compared with what remains, because pos_ + n could overflow.
    if (n > remaining()) throw Failure{"message truncated at offset " + std::to_string(pos_)};
  }

  std::span<const uint8_t> bytes_;
  const BufferSource* buffers_;
  size_t pos_ = 0;
};

// Accepts a message only if fn consumes it to the last byte. Exceptions other than Failure, such
// as a failed allocation, pass through.
template <class T, class Fn>
DecodeResult<T> guarded(std::span<const uint8_t> bytes, Fn fn, const BufferSource* buffers = nullptr) {
  try {
    Reader reader(bytes, buffers);
    T result = fn(reader);
    if (!reader.atEnd()) return DecodeError{"trailing bytes after the message"};
    return result;
  } catch (const Failure& failure) {
    return DecodeError{failure.message};
  }
}

}  // namespace

std::vector<uint8_t> encodeValue(const EncodableValue& value) {
  std::vector<uint8_t> out;
  writeExactly(out, nullptr, [&](Writer& w) { w.value(value); });
  return out;
}

DecodeResult<EncodableValue> decodeValue(std::span<const uint8_t> bytes) {
  return guarded<EncodableValue>(bytes, [](Reader& r) { return r.value(0); });
}

void encodeMethodCallInto(const MethodCall& call, std::vector<uint8_t>& out, const ByteListSource* source) {
  // Built once, outside the function that runs twice.
  const EncodableValue method(call.method);
  writeExactly(out, source, [&](Writer& w) {
    w.value(method);
    w.value(call.arguments);
  });
}

std::vector<uint8_t> encodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  encodeMethodCallInto(call, out);
  return out;
}

DecodeResult<MethodCall> decodeMethodCall(std::span<const uint8_t> bytes, const BufferSource& buffers) {
  return guarded<MethodCall>(
      bytes,
      [](Reader& r) {
        EncodableValue name = r.value(0);
        auto* method = name.getIf<std::string>();
        if (!method) throw Failure{"method name is not a string"};
        // The arguments are a second value right behind the name, with a nesting count of their
        // own.
        MethodCall call{std::move(*method), r.value(0)};
        return call;
      },
      &buffers);
}

std::vector<uint8_t> encodeReply(const MethodReply& reply) {
  std::vector<uint8_t> out;
  // Envelope byte 0 precedes a value, 1 an error's code, message and details. NotImplemented
  // writes nothing, so its reply is empty. A success with the int32 value 5 becomes 0 3 5 0 0 0.
  writeExactly(out, nullptr, [&](Writer& writer) {
    if (const auto* value = std::get_if<EncodableValue>(&reply)) {
      writer.byte(0);
      writer.value(*value);
    } else if (const auto* error = std::get_if<MethodError>(&reply)) {
      writer.byte(1);
      writer.value(EncodableValue(error->code));
      // An empty message travels as null, and decodeReply turns null back into an empty string.
      writer.value(error->message.empty() ? EncodableValue() : EncodableValue(error->message));
      writer.value(error->details);
    }
  });
  return out;
}

DecodeResult<MethodReply> decodeReply(std::span<const uint8_t> bytes) {
  // Must come before the reader, which would report an empty reply as truncated.
  if (bytes.empty()) return MethodReply(NotImplemented{});
  return guarded<MethodReply>(bytes, [](Reader& r) -> MethodReply {
    const uint8_t kind = r.byte();
    if (kind == 0) return r.value(0);
    if (kind != 1) throw Failure{"unknown reply envelope " + std::to_string(kind)};
    EncodableValue code = r.value(0);
    EncodableValue message = r.value(0);
    EncodableValue details = r.value(0);
    const auto* codeText = code.getIf<std::string>();
    if (!codeText) throw Failure{"error code is not a string"};
    const auto* messageText = message.getIf<std::string>();
    if (!messageText && !message.isNull()) throw Failure{"error message is not a string"};
    return MethodError{*codeText, messageText ? *messageText : std::string(), std::move(details)};
  });
}

}  // namespace engine::codec
