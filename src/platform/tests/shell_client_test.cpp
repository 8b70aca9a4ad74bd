/*
 * Checks PlatformClient against the fake entry. A parameterized table maps response texts to
 * results or error descriptions; fixture tests run request on a one-thread pool, take the queued
 * request and answer it, checking the envelope text, out-of-order answers and abandonment; two
 * tests drive ReplyChannel's stopped and dropped paths directly. The fake is reset before and
 * after each test, so no queued request or count carries over.
 */
#include <future>
#include <string>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "src/platform/PlatformClient.h"
#include "src/platform/ReplyChannel.h"
#include "src/platform/tests/FakePlatformEntry.h"

namespace quorvi {
namespace {

using nlohmann::json;

// value is compared only when ok is true, message only when it is false.
struct ResponseCase {
    const char* response;
    bool ok;
    json value;           // when ok
    const char* message;  // when not ok
};

class ResponseTable : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTable, ReducesTheTextToOneResult) {
    const auto& c = GetParam();
    auto result = PlatformClient::parse_response(c.response);
    ASSERT_EQ(result.ok(), c.ok) << c.response;
    if (c.ok) {
        EXPECT_EQ(result.value(), c.value);
    } else {
        EXPECT_EQ(result.failure().description, c.message);
    }
}

// A string error wins even beside a result, while a non-string error is ignored, so
// {"error":42,"result":1} is ok with 1. A null result is still a value. Non-objects and objects
// without result are incomplete. Empty text and trailing text fail parsing, and text that is not
// valid UTF-8 is rejected before parsing.
INSTANTIATE_TEST_SUITE_P(
    Responses, ResponseTable,
    testing::Values(
        ResponseCase{R"({"error":"Profile not found.","result":true})", false, {}, "Profile not found."},
        ResponseCase{R"({"error":42,"result":1})", true, 1, nullptr},
        ResponseCase{R"({"error":null})", false, {}, kIncompleteResponse},
        ResponseCase{R"({"result":null})", true, nullptr, nullptr},
        ResponseCase{R"({"result":false})", true, false, nullptr},
        ResponseCase{R"( {"result":{"a":[]}} )", true, json{{"a", json::array()}}, nullptr},
        ResponseCase{"[]", false, {}, kIncompleteResponse},
        ResponseCase{"5", false, {}, kIncompleteResponse},
        ResponseCase{R"("text")", false, {}, kIncompleteResponse},
        ResponseCase{"{}", false, {}, kIncompleteResponse},
        ResponseCase{"", false, {}, kInvalidResponse},
        ResponseCase{R"({"result":1} x)", false, {}, kInvalidResponse},
        ResponseCase{"{\"result\":\"\xff\"}", false, {}, kInvalidText},
        ResponseCase{"{\"error\":\"caf\xc3\"}", false, {}, kInvalidText}));

class PlatformClientTest : public testing::Test {
protected:
    void SetUp() override { fake_platform::reset(); }
    void TearDown() override { fake_platform::reset(); }

    // request takes its arguments by value, so the task keeps its own copies after start returns.
    std::future<PlatformResult> start(std::string method, json params) {
        return asio::co_spawn(pool_, PlatformClient::request(method, std::move(params)), asio::use_future);
    }

    asio::thread_pool pool_{1};  // one thread keeps the order of start and cancellation fixed
};

TEST_F(PlatformClientTest, SendsTheCompactEnvelopeAndReturnsTheAnswer) {
    auto answer = start("snapshot", json::object());
    auto request = fake_platform::take();
    // The dump has no indent or spaces.
    EXPECT_EQ(request.text, R"({"method":"snapshot","params":{}})");
    request.answer(R"({"result":{"profiles":[]}})");
    auto result = answer.get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), json::parse(R"({"profiles":[]})"));
}

TEST_F(PlatformClientTest, WritesParameterMembersInByteOrderWithoutWhitespace) {
    auto answer = start("renameProfile", json::parse(R"({ "name" : "Work \"VPN\"", "id" : "A" })"));
    auto request = fake_platform::take();
    // nlohmann::json's default object keeps its keys sorted, so id precedes name whatever the
    // input order; the inner quotes stay escaped.
    EXPECT_EQ(request.text, R"({"method":"renameProfile","params":{"id":"A","name":"Work \"VPN\""}})");
    request.answer(R"({"error":"Profile not found."})");
    EXPECT_EQ(answer.get().failure().description, "Profile not found.");
}

// Each request has its own context and channel, so answering the second first still routes each
// value to its own future.
TEST_F(PlatformClientTest, AnswersInAnotherOrderReachTheirOwnCallers) {
    auto first = start("connect", {{"id", "1"}});
    auto firstRequest = fake_platform::take();
    auto second = start("snapshot", json::object());
    auto secondRequest = fake_platform::take();
    secondRequest.answer(R"({"result":"second"})");
    firstRequest.answer(R"({"result":"first"})");
    EXPECT_EQ(first.get().value(), "first");
    EXPECT_EQ(second.get().value(), "second");
}

TEST_F(PlatformClientTest, AnAbandonedRequestEndsAndItsLateAnswerIsDiscarded) {
    asio::cancellation_signal abandon;
    auto answer = asio::co_spawn(pool_, PlatformClient::request("connect", json::object()),
                                 asio::bind_cancellation_slot(abandon.slot(), asio::use_future));
    auto request = fake_platform::take();
    // The signal belongs to the task's executor; emit it there.
    asio::post(pool_, [&] { abandon.emit(asio::cancellation_type::terminal); });
    // The wait completes with operation_aborted, request rethrows it as std::system_error, and
    // use_future carries that exception into get.
    EXPECT_THROW(answer.get(), std::system_error);
    // The completion still arrives later and frees its context (ASan checks the leak).
    request.answer(R"({"result":true})");
}

// Whether the sender goes before or after the wait starts, the outcome is the same: start sees
// senderGone, or the destructor completes the parked waiter.
TEST(ReplyChannelTest, ASenderReleasedWithoutAnAnswerWakesTheWaiterAsStopped) {
    asio::thread_pool pool(1);
    using Channel = ReplyChannel<PlatformResult>;
    auto [sender, receiver] = Channel::make();
    auto waiting = asio::co_spawn(
        pool,
        [receiver = std::move(receiver)]() mutable -> asio::awaitable<std::error_code> {
            std::error_code error;
            // redirect_error turns the stopped outcome into a returned code instead of an
            // exception.
            co_await receiver.wait(asio::redirect_error(asio::use_awaitable, error));
            co_return error;
        },
        asio::use_future);
    { auto gone = std::move(sender); }
    EXPECT_EQ(waiting.get(), kChannelStopped);
}

TEST(ReplyChannelTest, AValueSentAfterTheReceiverIsGoneIsDropped) {
    using Channel = ReplyChannel<PlatformResult>;
    auto [sender, receiver] = Channel::make();
    { auto gone = std::move(receiver); }
    // The receiver's destructor set receiverGone, so send returns false without storing the value.
    EXPECT_FALSE(sender.send(json(true)));
}

}  // namespace
}  // namespace quorvi
