#include <gtest/gtest.h>

#include "src/main/MenuEvents.h"
#include "src/main/PageCommand.h"
#include "src/main/QuitNegotiation.h"
#include "src/main/WindowBehaviour.h"
#include "src/main/tests/ShellFixture.h"

namespace quorvi {
namespace {

using nlohmann::json;
using testing_shell::Emitted;

const std::vector<std::string> kShown = {"show", "unminimise", "focus"};

class MenuEventsTest : public ShellFixture {
protected:
    void setSnapshot(const char* text) { runtime_.last_snapshot = json::parse(text); }
};

TEST_F(MenuEventsTest, AProfileEntryShowsTheWindowAndConnectsUnlessAlreadyConnected) {
    on_menu_event(app_, "profile:A");  // before any snapshot: connect
    EXPECT_EQ(shell_.main->takeCalls(), kShown);
    setSnapshot(R"({"status":{"phase":"connected","profileId":"A"}})");
    on_menu_event(app_, "profile:A");
    EXPECT_EQ(shell_.main->takeCalls(), kShown);
    setSnapshot(R"({"status":{"phase":"connecting","profileId":"A"}})");
    on_menu_event(app_, "profile:A");
    on_menu_event(app_, "profile:x\"y\\z");
    on_menu_event(app_, "profile:");
    EXPECT_EQ(shell_.takeEmitted(), (std::vector<Emitted>{{"connect-profile", R"("A")"},
                                                          {"connect-profile", R"("A")"},
                                                          {"connect-profile", R"("x\"y\\z")"},
                                                          {"connect-profile", R"("")"}}));
    EXPECT_EQ(fake_platform::count(), 0u);
}

TEST_F(MenuEventsTest, OpenShowsAndUnknownIdsDoNothing) {
    on_menu_event(app_, "open");
    EXPECT_EQ(shell_.main->takeCalls(), kShown);
    EXPECT_EQ(shell_.policies, std::vector<webview::ActivationPolicy>{webview::ActivationPolicy::Regular});
    for (auto id : {"status", "profile", "check-update", "disconnects", ""}) on_menu_event(app_, id);
    settle();
    EXPECT_TRUE(shell_.main->takeCalls().empty());
    EXPECT_EQ(fake_platform::count(), 0u);
}

TEST_F(MenuEventsTest, DisconnectWaitsForTheLockAndShowsTheWindowOnlyOnFailure) {
    auto held = runtime_.operation_lock.try_take();
    on_menu_event(app_, "disconnect");
    on_menu_event(app_, "disconnect");
    EXPECT_FALSE(fake_platform::arrives());  // waiting for the lock
    held.reset();
    auto first = fake_platform::take();
    EXPECT_EQ(first.text, R"({"method":"disconnect","params":{}})");
    EXPECT_FALSE(fake_platform::arrives());  // the second waits for the first
    first.answer(R"({"result":true})");
    auto second = fake_platform::take();
    EXPECT_TRUE(shell_.main->takeCalls().empty());
    second.answer(R"({"error":"The VPN could not be stopped."})");
    settle();
    EXPECT_EQ(shell_.main->takeCalls(), kShown);
    EXPECT_EQ(shell_.takeEmitted(), (std::vector<Emitted>{{"native-error", R"("The VPN could not be stopped.")"}}));
    EXPECT_TRUE(runtime_.operation_lock.try_take());
}

TEST_F(MenuEventsTest, CheckForUpdatesShowsTheWindowAtOnceAndNotAgainOnFailure) {
    auto held = runtime_.operation_lock.try_take();
    on_menu_event(app_, "check-updates");
    EXPECT_EQ(shell_.main->takeCalls(), kShown);
    // While the task holds the lock the page's locked methods are refused.
    held.reset();
    auto request = fake_platform::take();
    EXPECT_EQ(request.text, R"({"method":"checkForUpdates","params":{}})");
    auto refused = run(native_command(app_, {"main", "qv://localhost/"}, "connect", json::object())).get();
    EXPECT_EQ(refused.failure().description, kOperationInProgress);
    request.answer(R"({"error":"No update service."})");
    settle();
    EXPECT_TRUE(shell_.main->takeCalls().empty());
    EXPECT_EQ(shell_.takeEmitted(), (std::vector<Emitted>{{"native-error", R"("No update service.")"}}));
}

class QuitTest : public ShellFixture {};

TEST_F(QuitTest, TwoQuitsSendOnePrepareQuitAndOnlyTrueExits) {
    const std::pair<const char*, bool> answers[] = {
        {R"({"result":false})", false}, {R"({"result":"yes"})", false}, {R"({"result":1})", false},
        {R"({"result":null})", false},  {R"({"result":true})", true}};
    for (auto [answer, exits] : answers) {
        on_menu_event(app_, "quit");
        EXPECT_TRUE(on_exit_requested(app_));  // held back and absorbed
        auto request = fake_platform::take();
        EXPECT_EQ(request.text, R"({"method":"prepareQuit","params":{}})");
        EXPECT_FALSE(fake_platform::arrives());
        request.answer(answer);
        settle();
        EXPECT_EQ(runtime_.allow_exit.load(), exits) << answer;
        EXPECT_EQ(shell_.exits, exits ? std::vector<int>{0} : std::vector<int>{}) << answer;
        EXPECT_FALSE(runtime_.quitting.load());
    }
    // Once agreed, exit requests and closing the window pass.
    EXPECT_FALSE(on_exit_requested(app_));
    EXPECT_FALSE(on_window_close_requested(app_, "main"));
    EXPECT_TRUE(shell_.takeEmitted().empty());
}

TEST_F(QuitTest, AFailedNegotiationShowsTheWindowAndTellsThePage) {
    ASSERT_TRUE(shell_.create_tray_item({"vpn", {}, true, "Quorvi VPN", {}}));
    EXPECT_TRUE(on_window_close_requested(app_, "main"));
    EXPECT_FALSE(shell_.main->visible);
    // A quit is not delayed by a held operation lock.
    auto held = runtime_.operation_lock.try_take();
    EXPECT_TRUE(on_exit_requested(app_));
    fake_platform::take().answer(R"({"error":"Disconnect failed."})");
    settle();
    EXPECT_TRUE(shell_.main->visible);
    EXPECT_EQ(shell_.policies.back(), webview::ActivationPolicy::Regular);
    EXPECT_EQ(shell_.takeEmitted(), (std::vector<Emitted>{{"native-error", R"("Disconnect failed.")"}}));
    EXPECT_FALSE(runtime_.allow_exit.load());
}

class CloseTest : public ShellFixture {};

TEST_F(CloseTest, ClosingMainHidesItIntoTheTrayOrElseMinimisesIt) {
    EXPECT_TRUE(on_window_close_requested(app_, "main"));  // no tray item: held back, minimised
    EXPECT_TRUE(shell_.main->visible);
    EXPECT_EQ(shell_.main->takeCalls(), std::vector<std::string>{"minimise"});
    ASSERT_TRUE(shell_.create_tray_item({"vpn", {}, true, "Quorvi VPN", {}}));
    shell_.tray->failVisible = true;  // no tray to show it in
    EXPECT_TRUE(on_window_close_requested(app_, "main"));
    EXPECT_TRUE(shell_.main->visible);
    EXPECT_EQ(shell_.main->takeCalls(), std::vector<std::string>{"minimise"});
    shell_.tray->failVisible = false;
    EXPECT_TRUE(on_window_close_requested(app_, "main"));
    EXPECT_FALSE(shell_.main->visible);
    EXPECT_EQ(shell_.main->takeCalls(), std::vector<std::string>{"hide"});
    EXPECT_EQ(shell_.policies.back(), webview::ActivationPolicy::Accessory);
    EXPECT_FALSE(on_window_close_requested(app_, "other"));
    on_reopen(app_);
    EXPECT_TRUE(shell_.main->visible);
    EXPECT_EQ(shell_.policies.back(), webview::ActivationPolicy::Regular);
}

TEST_F(CloseTest, AFailedMoveToTheTrayBringsTheWindowBack) {
    ASSERT_TRUE(shell_.create_tray_item({"vpn", {}, true, "Quorvi VPN", {}}));
    shell_.failAccessory = true;
    EXPECT_TRUE(on_window_close_requested(app_, "main"));
    EXPECT_TRUE(shell_.main->visible);
}

}  // namespace
}  // namespace quorvi
