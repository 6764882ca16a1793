/*
 * Exercises the messenger that carries bytes between named channels, the method channels that put
 * encoded calls and replies on top of it, and the pool that recycles large buffers. Sending only
 * queues a message; handlers and replies run on later turns of the event loop, so the tests drive
 * the loop with the testenv helpers before they look at a result.
 */
#include <gtest/gtest.h>

#include "engine/method_channel.h"
#include "support/test_env.h"

using namespace engine;

TEST(Messenger, HandlerAndReplyRunOnLaterTurnsNeverInsideSend) {
  BinaryMessenger messenger;
  bool handled = false;
  bool replied = false;
  messenger.setMessageHandler("ch", [&](const Bytes& message, BinaryReply reply) {
    handled = true;
    EXPECT_EQ(message, (Bytes{1, 2}));
    reply(Bytes{9});
    EXPECT_FALSE(replied);  // the reply is delivered later, not inside the answer
  });
  messenger.send("ch", Bytes{1, 2}, [&](const Bytes& reply) {
    replied = true;
    EXPECT_EQ(reply, (Bytes{9}));
  });
  // Nothing has turned the event loop since send, so the handler cannot have run yet; waitUntil
  // below turns it.
  EXPECT_FALSE(handled);
  EXPECT_TRUE(testenv::waitUntil([&] { return replied; }));
}

TEST(Messenger, ChannelWithoutHandlerRepliesNotImplemented) {
  BinaryMessenger messenger;
  MethodChannel channel(&messenger, "nobody");
  auto reply = testenv::runTask(channel.invokeMethod("start"));
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(reply));
}

TEST(Messenger, MethodChannelCarriesCallsAndAllReplyKinds) {
  BinaryMessenger messenger;
  MethodChannel host(&messenger, "lumenvale/test");
  // The handler owns the result object. Letting it go unanswered, as "drop" does, sends
  // NotImplemented, so that a waiting caller does not hang.
  host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "echo") {
      result->success(call.arguments);
    } else if (call.method == "fail") {
      result->error("bad", "went wrong");
      result->success(EncodableValue(true));  // a second answer is ignored
    } else if (call.method == "drop") {
      // destroyed without an answer: the caller still hears back
    } else {
      result->notImplemented();
    }
  });
  MethodChannel module(&messenger, "lumenvale/test");
  EncodableValue args = EncodableMap{{EncodableValue("w"), EncodableValue(int32_t{2})}};

  auto echo = testenv::runTask(module.invokeMethod("echo", args));
  ASSERT_TRUE(std::holds_alternative<EncodableValue>(echo));
  EXPECT_TRUE(std::get<EncodableValue>(echo) == args);

  auto fail = testenv::runTask(module.invokeMethod("fail"));
  ASSERT_TRUE(std::holds_alternative<MethodError>(fail));
  EXPECT_EQ(std::get<MethodError>(fail).code, "bad");
  EXPECT_EQ(std::get<MethodError>(fail).message, "went wrong");

  EXPECT_TRUE(std::holds_alternative<NotImplemented>(testenv::runTask(module.invokeMethod("drop"))));
  // Method names are compared with their case, so "Echo" misses the "echo" branch and ends in
  // notImplemented().
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(testenv::runTask(module.invokeMethod("Echo"))));
}

TEST(Messenger, UndecodableCallGetsAnErrorReply) {
  BinaryMessenger messenger;
  MethodChannel host(&messenger, "ch");
  bool called = false;
  host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult>) { called = true; });
  Bytes reply;
  bool done = false;
  // Raw bytes bypass the encoding of invokeMethod; 42 is no known tag, so the receiving channel
  // has to answer with an error itself, without calling its handler.
  messenger.send("ch", Bytes{42, 1}, [&](const Bytes& r) {
    reply = r;
    done = true;
  });
  ASSERT_TRUE(testenv::waitUntil([&] { return done; }));
  EXPECT_FALSE(called);
  auto decoded = codec::decodeReply(reply);
  ASSERT_TRUE(std::holds_alternative<MethodReply>(decoded));
  EXPECT_TRUE(std::holds_alternative<MethodError>(std::get<MethodReply>(decoded)));
}

TEST(Messenger, MessagesToADestroyedMessengerAreDropped) {
  bool replied = false;
  {
    BinaryMessenger messenger;
    messenger.setMessageHandler("ch", [&](const Bytes&, BinaryReply reply) { reply({}); });
    // The message is still queued when the block ends and the messenger dies. The flag lives
    // outside the block, so a late delivery during the spin would be noticed.
    messenger.send("ch", {}, [&](const Bytes&) { replied = true; });
  }
  testenv::spin(std::chrono::milliseconds(30));
  EXPECT_FALSE(replied);
}

// Large calls cost no new memory once the stream runs: the message goes back to the messenger's pool once
// its handler has returned, and so do the byte lists decoded from it, so the next call of that size is
// encoded and decoded into the same memory. After a pause the pool lets its buffers go.
TEST(Messenger, LargeCallsReuseTheirBuffersAndThePoolEmptiesWhenIdle) {
  BinaryMessenger messenger;
  MethodChannel host(&messenger, "lumenvale/mp4");
  std::vector<const uint8_t*> decodedAt;
  std::vector<ByteList> received;
  host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const ByteList& data = *call.arguments.find("data")->getIf<ByteList>();
    decodedAt.push_back(data.data());
    // A copy, because the decoded list's memory returns to the pool after the handler and the next
    // frame is written over it. The address kept above is only compared, not read through.
    received.push_back(data);
    result->success(true);
  });
  MethodChannel module(&messenger, "lumenvale/mp4");
  constexpr size_t kFrame = 1280 * 720 * 4;
  std::vector<const uint8_t*> encodedAt;
  for (uint8_t frame = 1; frame <= 3; ++frame) {
    // The 64 spare bytes hold the method name, the key and the tags and sizes around the pixels,
    // about 21 bytes. If the message outgrew its buffer, the vector would move and the address
    // noted here would no longer be the message's.
    Bytes message = messenger.buffers().take(kFrame + 64);
    encodedAt.push_back(message.data());
    codec::encodeMethodCallInto({"frame", EncodableMap{{"data", ByteList(kFrame, frame)}}}, message);
    auto reply = testenv::runTask(module.invokeEncoded(std::move(message)));
    ASSERT_TRUE(std::holds_alternative<EncodableValue>(reply));
  }
  ASSERT_EQ(received.size(), 3u);
  for (uint8_t frame = 1; frame <= 3; ++frame) EXPECT_EQ(received[frame - 1], ByteList(kFrame, frame));
  // The first call fills the pool, so the second and third are the ones that must share memory.
  EXPECT_EQ(encodedAt[1], encodedAt[2]);
  EXPECT_EQ(decodedAt[1], decodedAt[2]);
  // The message is still being read while its list is decoded, so the two need separate buffers;
  // these are the two the pool keeps.
  EXPECT_NE(encodedAt[2], decodedAt[2]);
  EXPECT_EQ(messenger.buffers().keptCount(), 2u);

  EXPECT_TRUE(testenv::waitUntil([&] { return messenger.buffers().keptCount() == 0; }));
}

TEST(Messenger, PoolKeepsOnlyLargeBuffersAndFewOfThem) {
  BufferPool pool;
  pool.give(std::vector<uint8_t>(BufferPool::kMinBytes - 1));
  EXPECT_EQ(pool.keptCount(), 0u);
  // Capacities rise by one byte from kMinBytes, so the three smallest, kMinBytes to kMinBytes + 2,
  // have to give way.
  for (size_t i = 0; i < BufferPool::kMaxKept + 3; ++i) pool.give(std::vector<uint8_t>(BufferPool::kMinBytes + i));
  EXPECT_EQ(pool.keptCount(), BufferPool::kMaxKept);
  // The smallest went; a take gets the smallest buffer that holds what is asked.
  const std::vector<uint8_t> taken = pool.take(BufferPool::kMinBytes + 5);
  // The buffer of exactly kMinBytes + 5 is among those kept and is preferred to the larger ones,
  // hence the equal capacity.
  EXPECT_EQ(taken.size(), BufferPool::kMinBytes + 5);
  EXPECT_EQ(taken.capacity(), BufferPool::kMinBytes + 5);
  EXPECT_EQ(pool.take(BufferPool::kMinBytes + 100).capacity(), BufferPool::kMinBytes + 100);  // none holds it
}
