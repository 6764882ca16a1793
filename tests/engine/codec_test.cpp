/*
 * Checks the channel codec in both directions: values, method calls and replies are encoded,
 * decoded and compared with what went in, and damaged bytes must come back as a DecodeError. The
 * decode functions return a variant, which two helpers turn into a plain value or an error text.
 * The last tests cover large byte lists, whose sender can write them straight into the message and
 * whose receiver can supply the memory they are decoded into.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/standard_codec.h"

using namespace engine;

namespace {

// A failed decode marks the test as failed without stopping it; the default value returned then
// keeps std::get from throwing on the error.
EncodableValue roundTrip(const EncodableValue& value) {
  auto decoded = codec::decodeValue(codec::encodeValue(value));
  if (auto* error = std::get_if<DecodeError>(&decoded)) {
    ADD_FAILURE() << "decode failed: " << error->message;
    return {};
  }
  return std::get<EncodableValue>(decoded);
}

// An empty result means the bytes decoded, so a test that expects a refusal checks for a text.
std::string errorOf(const std::vector<uint8_t>& bytes) {
  auto decoded = codec::decodeValue(bytes);
  auto* error = std::get_if<DecodeError>(&decoded);
  return error ? error->message : std::string();
}

}  // namespace

TEST(Codec, EveryKindRoundTrips) {
  // 70000 is above 65535, the most a two-byte size can state; the 300 characters below are above
  // 253, the most a one-byte size can.
  const std::string longText(70000, 'x');  // a size that needs the four-byte form
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      EncodableValue(true),
      EncodableValue(false),
      EncodableValue(int32_t{-7}),
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(3.25),
      EncodableValue(-0.0),
      EncodableValue(std::string()),
      EncodableValue("grüße ✓"),
      EncodableValue(std::string(300, 'a')),  // two-byte size
      EncodableValue(longText),
      EncodableValue(ByteList{0, 1, 254, 255}),
      EncodableValue(ByteList(1 << 17, 9)),
      EncodableValue(EncodableList{}),
      EncodableValue(EncodableMap{}),
  };
  for (const auto& value : values) {
    EXPECT_TRUE(roundTrip(value) == value) << value.debugString().substr(0, 80);
  }
}

TEST(Codec, NestedStructuresRoundTrip) {
  EncodableMap inner{{EncodableValue("w"), EncodableValue(int32_t{1920})},
                     {EncodableValue("data"), EncodableValue(ByteList{1, 2, 3, 4})},
                     {EncodableValue(int32_t{5}), EncodableValue(EncodableList{EncodableValue(), EncodableValue(2.5)})}};
  EncodableValue nested = EncodableList{EncodableValue(inner), EncodableValue(EncodableList{EncodableValue(inner)}),
                                        EncodableValue("tail")};
  EXPECT_TRUE(roundTrip(nested) == nested);

  MethodCall call{"frame", EncodableValue(inner)};
  auto decoded = codec::decodeMethodCall(codec::encodeMethodCall(call));
  ASSERT_TRUE(std::holds_alternative<MethodCall>(decoded));
  EXPECT_EQ(std::get<MethodCall>(decoded).method, "frame");
  EXPECT_TRUE(std::get<MethodCall>(decoded).arguments == EncodableValue(inner));
}

TEST(Codec, FloatAfterOddOffsetIsAligned) {
  // With one-byte tags and sizes, the list and "abc" take offsets 0 to 6, so the NaN's tag is at 7
  // and its payload at 8. The tag of 1.5 is then at 16, and its payload would start at the odd
  // offset 17 without padding, so 1.5 comes back only if writer and reader pad alike.
  EncodableValue value = EncodableList{EncodableValue("abc"), EncodableValue(std::nan("")), EncodableValue(1.5)};
  auto bytes = codec::encodeValue(value);
  auto decoded = codec::decodeValue(bytes);
  ASSERT_TRUE(std::holds_alternative<EncodableValue>(decoded));
  const auto& list = std::get<EncodableList>(std::get<EncodableValue>(decoded));
  EXPECT_TRUE(std::isnan(std::get<double>(list[1])));
  EXPECT_EQ(std::get<double>(list[2]), 1.5);
}

TEST(Codec, RepliesRoundTrip) {
  const std::vector<MethodReply> replies = {
      MethodReply(EncodableValue(true)),
      MethodReply(MethodError{"start_failed", "Could not start the recorder", {}}),
      MethodReply(MethodError{"code", "", EncodableValue(int32_t{3})}),
      MethodReply(NotImplemented{}),
  };
  for (const auto& reply : replies) {
    auto decoded = codec::decodeReply(codec::encodeReply(reply));
    ASSERT_TRUE(std::holds_alternative<MethodReply>(decoded));
    const auto& back = std::get<MethodReply>(decoded);
    // Stops the test when the kind of reply changed, since std::get below would throw on the wrong
    // alternative.
    ASSERT_EQ(back.index(), reply.index());
    if (auto* e = std::get_if<MethodError>(&reply)) {
      EXPECT_EQ(std::get<MethodError>(back).code, e->code);
      EXPECT_EQ(std::get<MethodError>(back).message, e->message);
      EXPECT_TRUE(std::get<MethodError>(back).details == e->details);
    }
  }
}

TEST(Codec, MalformedInputIsAnErrorNotACrash) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // A value starts with its tag. A size byte of 254 announces a two-byte size and 255 a four-byte
  // one, so {7, 254, 1} ends inside the size, and {7, 10, 'a', 'b'} promises ten characters but
  // brings two. The forged counts are followed by a byte or two at most, so a decoder must not
  // trust a count before the elements are there.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"unknown tag", {42}},
      {"truncated int32", {3, 1, 2}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"truncated float padding", {6, 0, 0}},
      {"string longer than message", {7, 10, 'a', 'b'}},
      {"truncated two-byte size", {7, 254, 1}},
      {"byte list with forged 4 GiB size", {8, 255, 0xff, 0xff, 0xff, 0xff}},
      {"list with forged huge count", {12, 255, 0xff, 0xff, 0xff, 0x7f, 0}},
      {"map with forged huge count", {13, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0}},
      {"list missing elements", {12, 3, 0}},
      {"trailing bytes", {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(errorOf(c.bytes).empty()) << c.what;
  }

  // Nesting beyond the limit is refused rather than recursing without end.
  std::vector<uint8_t> deep(10000, 12);
  // Each pair 12, 1 opens a list of one element, which makes 5000 lists inside each other.
  for (size_t i = 0; i < deep.size(); i += 2) deep[i + 1] = 1;
  EXPECT_FALSE(errorOf(deep).empty());

  // A call whose name is not a string, and a reply envelope of an unknown kind.
  EXPECT_TRUE(std::holds_alternative<DecodeError>(codec::decodeMethodCall(std::vector<uint8_t>{3, 1, 0, 0, 0, 0})));
  EXPECT_TRUE(std::holds_alternative<DecodeError>(codec::decodeReply(std::vector<uint8_t>{7, 0})));
  // An error reply whose code is an int32 (tag 3 and four zero bytes) followed by two nulls:
  // readable as values, but the code has to be a string.
  EXPECT_TRUE(std::holds_alternative<DecodeError>(codec::decodeReply(std::vector<uint8_t>{1, 3, 0, 0, 0, 0, 0, 0})));
}

TEST(Codec, FloatKeysIncludingNanStayDistinct) {
  EncodableMap map;
  // Under a plain operator< NaN is equivalent to any number, so in an ordered map it would
  // overwrite the entry of 1.0 and leave two entries. The values are false, false and true, as NaN
  // > 1.5 is false.
  for (double key : {1.0, std::nan(""), 2.0}) map.insert_or_assign(EncodableValue(key), EncodableValue(key > 1.5));
  ASSERT_EQ(map.size(), 3u);
  const auto back = roundTrip(EncodableValue(map));
  ASSERT_TRUE(back.is<EncodableMap>());
  EXPECT_EQ(back.getIf<EncodableMap>()->size(), 3u);
  EXPECT_TRUE(back.getIf<EncodableMap>()->at(EncodableValue(1.0)) == EncodableValue(false));
}

TEST(Codec, MapLookupByStringKey) {
  EncodableValue map = EncodableMap{{EncodableValue("path"), EncodableValue("/tmp/a.mp4")}};
  ASSERT_NE(map.find("path"), nullptr);
  EXPECT_EQ(*map.find("path")->getIf<std::string>(), "/tmp/a.mp4");
  EXPECT_EQ(map.find("fps"), nullptr);
  EXPECT_EQ(EncodableValue(int32_t{1}).find("path"), nullptr);
}

// A call whose byte list is written by its owner straight into the message is the very message the list
// itself gives, whatever follows the list (here a float, whose padding depends on where it lands), and
// encoding into a buffer that already holds enough keeps that buffer's memory.
TEST(Codec, ByteListFromItsSourceEncodesAsTheListItself) {
  // 253 is the last size stated in one byte, 254 the first that needs the two-byte form, and 70000
  // needs the four-byte form.
  for (size_t size : {size_t{0}, size_t{3}, size_t{253}, size_t{254}, size_t{70000}}) {
    std::vector<uint8_t> pixels(size);
    for (size_t i = 0; i < size; ++i) pixels[i] = uint8_t(i * 7 + 1);
    const MethodCall real{"frame", EncodableMap{{"data", pixels}, {"h", int32_t(3)}, {"v", 0.25}}};
    const MethodCall standIn{"frame", EncodableMap{{"data", ByteList{}}, {"h", int32_t(3)}, {"v", 0.25}}};
    codec::ByteListSource source;
    // The list to replace is recognised by its address inside this call's arguments, so the call
    // must stay alive and unmoved until it is encoded.
    source.standIn = standIn.arguments.find("data")->getIf<ByteList>();
    source.size = size;
    source.fill = [&](uint8_t* into) { std::copy(pixels.begin(), pixels.end(), into); };

    // Apart from the pixels the message needs less than 50 bytes, so the 100 spare ones rule out a
    // reallocation. The 0xEE filling would show up in the comparison if padding were skipped or
    // the buffer not cut to the message's length.
    std::vector<uint8_t> message(size + 100, 0xEE);
    const uint8_t* memory = message.data();
    codec::encodeMethodCallInto(standIn, message, &source);
    EXPECT_EQ(message, codec::encodeMethodCall(real)) << size;
    EXPECT_EQ(message.data(), memory) << size;
  }
}

TEST(Codec, ByteListsAreDecodedIntoTheBuffersGiven) {
  const std::vector<uint8_t> message =
      codec::encodeMethodCall({"frame", EncodableMap{{"a", ByteList{1, 2, 3}}, {"b", EncodableList{ByteList{4, 5}}}}});
  std::vector<size_t> asked;
  // Called once for each byte list, nested ones included, in the order they stand in the message:
  // 3 for "a", then 2 for "b". The codec must cut the larger buffer to the size asked for and
  // overwrite its old bytes.
  auto decoded = codec::decodeMethodCall(message, [&](size_t size) {
    asked.push_back(size);
    return std::vector<uint8_t>(size + 9, 0xEE);  // larger than asked, and not zeroed
  });
  ASSERT_TRUE(std::holds_alternative<MethodCall>(decoded));
  const EncodableValue& arguments = std::get<MethodCall>(decoded).arguments;
  EXPECT_EQ(*arguments.find("a"), EncodableValue(ByteList{1, 2, 3}));
  EXPECT_EQ(*arguments.find("b"), EncodableValue(EncodableList{ByteList{4, 5}}));
  EXPECT_EQ(asked, (std::vector<size_t>{3, 2}));
}
