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
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(testenv::runTask(module.invokeMethod("Echo"))));
}

TEST(Messenger, UndecodableCallGetsAnErrorReply) {
  BinaryMessenger messenger;
  MethodChannel host(&messenger, "ch");
  bool called = false;
  host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult>) { called = true; });
  Bytes reply;
  bool done = false;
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
    messenger.send("ch", {}, [&](const Bytes&) { replied = true; });
  }
  testenv::spin(std::chrono::milliseconds(30));
  EXPECT_FALSE(replied);
}
