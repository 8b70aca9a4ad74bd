#include <gtest/gtest.h>

#include "src/main/PageCommand.h"
#include "src/main/tests/ShellFixture.h"

namespace quorvi {
namespace {

using nlohmann::json;

const webview::Caller kMain{"main", "qv://localhost/index.html"};

class PageCommandTest : public ShellFixture {
protected:
    std::future<PlatformResult> call(std::string method, json params, webview::Caller caller = kMain) {
        return run(native_command(app_, std::move(caller), std::move(method), std::move(params)));
    }
    static std::string refusal(std::future<PlatformResult> answer) {
        auto result = answer.get();
        return result ? "accepted" : result.failure().description;
    }
};

struct Refusal {
    webview::Caller caller;
    const char* method;
    json params;
    const char* message;
};

TEST_F(PageCommandTest, RefusalsComeBeforeTheLockWithTheirOwnTexts) {
    const Refusal cases[] = {
        {{"main", ""}, "snapshot", json::object(), kCannotVerifyWindow},
        {{"main", "not a url"}, "snapshot", json::object(), kCannotVerifyWindow},
        {{"second", "qv://localhost/"}, "snapshot", json::object(), kUntrustedRequest},
        {{"main", "https://localhost/"}, "snapshot", json::object(), kUntrustedRequest},
        {{"main", "qv://evil.example/"}, "snapshot", json::object(), kUntrustedRequest},
        {{"main", "qvipc://localhost/"}, "snapshot", json::object(), kUntrustedRequest},
        {kMain, "prepareQuit", json::object(), kUnsupportedCommand},
        {kMain, "Snapshot", json::object(), kUnsupportedCommand},
        {kMain, "connect", nullptr, kInvalidParams},
        {kMain, "connect", json::array(), kInvalidParams},
        {kMain, "connect", "x", kInvalidParams},
    };
    auto held = runtime_.operation_lock.try_take();  // a refusal never reaches the lock
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(call(c.method, c.params, c.caller)), c.message) << c.caller.address << " " << c.method;
    }
    EXPECT_EQ(fake_platform::count(), 0u);
    held.reset();
    // The refused calls left the lock free.
    auto answer = call("connect", {{"id", "A"}}, {"main", "QV://LocalHost:8/x?y#z"});
    fake_platform::take().answer(R"({"result":true})");
    EXPECT_TRUE(answer.get().ok());
}

TEST_F(PageCommandTest, TheLimitCountsTheCompactParameterText) {
    // {"k":"…"} is 8 bytes around the text.
    json atLimit = {{"k", std::string(kMaxParamsBytes - 8, 'x')}};
    json overLimit = {{"k", std::string(kMaxParamsBytes - 7, 'x')}};
    ASSERT_EQ(atLimit.dump().size(), kMaxParamsBytes);
    EXPECT_EQ(refusal(call("renameProfile", overLimit)), kInvalidParams);
    auto accepted = call("renameProfile", atLimit);
    fake_platform::take().answer(R"({"result":null})");
    EXPECT_TRUE(accepted.get().ok());
}

TEST_F(PageCommandTest, ALockedCallRefusesTheNextButNotASnapshot) {
    auto connect = call("connect", {{"id", "A"}});
    auto connectRequest = fake_platform::take();
    EXPECT_EQ(refusal(call("connect", {{"id", "B"}})), kOperationInProgress);
    auto snapshot = call("snapshot", json::object());
    fake_platform::take().answer(R"({"result":{"status":{"phase":"connecting"}}})");
    EXPECT_TRUE(snapshot.get().ok());
    // Reading what is saved for the sign-in dialog changes nothing, so it passes the lock too.
    auto saved = call("savedSignIn", {{"profileId", "B"}});
    fake_platform::take().answer(R"({"result":{"username":"ann","passwordSaved":true}})");
    EXPECT_TRUE(saved.get().ok());
    EXPECT_EQ(fake_platform::count(), 3u);  // the refused call sent nothing
    // A failing locked call still releases the lock.
    connectRequest.answer(R"({"error":"The profile needs a password."})");
    EXPECT_EQ(refusal(std::move(connect)), "The profile needs a password.");
    auto next = call("disconnect", json::object());
    fake_platform::take().answer(R"({"result":true})");
    EXPECT_TRUE(next.get().ok());
}

TEST_F(PageCommandTest, ASnapshotIsAppliedBeforeThePageGetsItAndAFailedOneChangesNothing) {
    auto answer = call("snapshot", json::object());
    fake_platform::take().answer(R"({"result":{"preferences":{"appearance":"dark"}}})");
    EXPECT_EQ(answer.get().value(), json::parse(R"({"preferences":{"appearance":"dark"}})"));
    EXPECT_EQ(runtime_.appearance, "dark");
    auto failed = call("snapshot", json::object());
    fake_platform::take().answer("not json");
    EXPECT_EQ(refusal(std::move(failed)), "The platform returned an invalid response.");
    EXPECT_EQ(runtime_.snapshot_copy(), json::parse(R"({"preferences":{"appearance":"dark"}})"));
}

TEST_F(PageCommandTest, InvokeHandlerTakesOnlyNativeCommandAndDecodesItsArguments) {
    std::promise<PlatformResult> reply;
    auto respond = [&](Result<json> r) { reply.set_value(PlatformResult(std::move(r))); };
    EXPECT_FALSE(invoke_handler(app_, {kMain, "native_commands", json::object(), respond}));
    EXPECT_TRUE(invoke_handler(app_, {kMain, "native_command", {{"params", json::object()}}, respond}));
    EXPECT_EQ(reply.get_future().get().failure().description, kMissingMethod);

    std::promise<PlatformResult> second;
    auto respondSecond = [&](Result<json> r) { second.set_value(PlatformResult(std::move(r))); };
    json args = {{"method", "showLicenses"}, {"params", json::object()}};
    EXPECT_TRUE(invoke_handler(app_, {kMain, "native_command", args, respondSecond}));
    fake_platform::take().answer(R"({"result":null})");
    auto result = second.get_future().get();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value().is_null());
}

}  // namespace
}  // namespace quorvi
