#include <gtest/gtest.h>

#include "src/main/SnapshotPoll.h"
#include "src/main/tests/ShellFixture.h"

namespace quorvi {
namespace {

using nlohmann::json;
using webview::Separator;
using webview::TextItem;

TextItem item(std::string id, std::string text, bool enabled = true) {
    return TextItem{std::move(id), std::move(text), enabled, std::nullopt};
}

const webview::MenuItem kOpen = item("open", "Open Quorvi VPN");
const webview::MenuItem kQuit = item("quit", "Quit Quorvi VPN");

struct MenuCase {
    const char* name;
    const char* snapshot;
    webview::Menu menu;
};

class TrayMenuTable : public testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuTable, FollowsProfilesAndStatus) {
    EXPECT_EQ(tray_menu(json::parse(GetParam().snapshot)), GetParam().menu);
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, TrayMenuTable,
    testing::Values(
        MenuCase{"ConnectedProfileIsChecked",
                 R"({"profiles":[{"id":"A","name":"Work"},{"id":"B","name":"Home"}],
                     "status":{"phase":"connected","profileId":"B"}})",
                 {item("status", "Quorvi VPN · connected", false), Separator{}, item("profile:A", "Work"),
                  item("profile:B", "✓ Home"), item("disconnect", "Disconnect"), Separator{}, kOpen, kQuit}},
        MenuCase{"ConnectingHasDisconnectWithoutCheckMark",
                 R"({"profiles":[{"id":"A","name":"Work"}],"status":{"phase":"connecting","profileId":"A"}})",
                 {item("status", "Quorvi VPN · connecting", false), Separator{}, item("profile:A", "Work"),
                  item("disconnect", "Disconnect"), Separator{}, kOpen, kQuit}},
        MenuCase{"ConnectedToAnUnlistedProfileChecksNothing",
                 R"({"profiles":[{"id":"A","name":"Work"}],"status":{"phase":"connected","profileId":"Z"}})",
                 {item("status", "Quorvi VPN · connected", false), Separator{}, item("profile:A", "Work"),
                  item("disconnect", "Disconnect"), Separator{}, kOpen, kQuit}},
        MenuCase{"DisconnectingAndErrorHaveNoDisconnect",
                 R"({"profiles":[],"status":{"phase":"disconnecting"}})",
                 {item("status", "Quorvi VPN · disconnecting", false), Separator{}, Separator{}, kOpen, kQuit}},
        MenuCase{"MalformedEntriesAreSkippedInOrder",
                 R"({"profiles":[{"id":"A","name":"One"},{"id":7,"name":"Bad"},{"name":"NoId"},"x",
                                 {"id":"","name":"Empty id"},{"id":"C","name":"Three"}],
                     "status":{"phase":"error","profileId":"C"}})",
                 {item("status", "Quorvi VPN · error", false), Separator{}, item("profile:A", "One"),
                  item("profile:", "Empty id"), item("profile:C", "Three"), Separator{}, kOpen, kQuit}},
        MenuCase{"AnythingElseReadsAsDisconnectedWithoutProfiles", R"([1,2])",
                 {item("status", "Quorvi VPN · disconnected", false), Separator{}, Separator{}, kOpen, kQuit}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuKeyTest, CountsEveryProfileMemberPhaseAndIdButNothingElse) {
    auto base = json::parse(R"({"profiles":[{"id":"A","name":"Work","server":"x"}],
                                "status":{"phase":"connected","profileId":"A","message":"m","bytesIn":1},
                                "preferences":{"appearance":"dark"}})");
    auto changed = [&](auto edit) {
        auto other = base;
        edit(other);
        return menu_key(other) != menu_key(base);
    };
    EXPECT_TRUE(changed([](json& s) { s["profiles"][0]["server"] = "y"; }));
    EXPECT_TRUE(changed([](json& s) { s["status"]["phase"] = "disconnecting"; }));
    EXPECT_TRUE(changed([](json& s) { s["status"].erase("profileId"); }));
    EXPECT_FALSE(changed([](json& s) { s["status"]["message"] = "other"; }));
    EXPECT_FALSE(changed([](json& s) { s["status"]["bytesIn"] = 99; }));
    EXPECT_FALSE(changed([](json& s) { s["preferences"]["appearance"] = "light"; }));
    // A missing phase is null in the key, not "disconnected".
    EXPECT_EQ(menu_key(json::parse(R"({"status":{}})")), "[null,null,null]");
}

class ApplySnapshotTest : public ShellFixture {
protected:
    void SetUp() override { ASSERT_TRUE(shell_.create_tray_item({"vpn", {}, true, "Quorvi VPN", {}})); }
    void apply(const char* snapshot) { apply_snapshot(app_, json::parse(snapshot)); }
    std::vector<std::string> themes() { return shell_.main->takeCalls(); }
};

TEST_F(ApplySnapshotTest, ThemeIsRequestedOnlyWhenTheAppearanceChanges) {
    apply(R"({"preferences":{"appearance":"light"}})");
    EXPECT_EQ(themes(), std::vector<std::string>{"theme:light"});  // the cache starts empty
    apply(R"({"preferences":{"appearance":"light"}})");
    EXPECT_TRUE(themes().empty());
    apply(R"({"preferences":{"appearance":"system"}})");
    apply(R"({"preferences":{"appearance":"Dark"}})");
    apply(R"({"preferences":{"appearance":"dark"}})");
    apply(R"({})");  // no preferences: light
    EXPECT_EQ(themes(), (std::vector<std::string>{"theme:none", "theme:none", "theme:dark", "theme:light"}));
}

TEST_F(ApplySnapshotTest, AFailedThemeRequestIsTriedAgainWithTheNextSnapshot) {
    shell_.main->failTheme = true;
    apply(R"({"preferences":{"appearance":"dark"}})");
    EXPECT_TRUE(runtime_.appearance.empty());
    shell_.main->failTheme = false;
    apply(R"({"preferences":{"appearance":"dark"}})");
    EXPECT_EQ(themes(), std::vector<std::string>{"theme:dark"});
    EXPECT_EQ(runtime_.appearance, "dark");
}

TEST_F(ApplySnapshotTest, TheMenuIsRebuiltOnlyWhenItsKeyChanges) {
    const char* connected = R"({"profiles":[{"id":"A","name":"Work"}],"status":{"phase":"connected","profileId":"A"}})";
    apply(connected);
    EXPECT_EQ(shell_.tray->menuSets, 1);
    EXPECT_EQ(shell_.tray->tooltip, "Quorvi VPN · connected");
    EXPECT_EQ(shell_.tray->menu, tray_menu(json::parse(connected)));
    apply(R"({"profiles":[{"id":"A","name":"Work"}],"status":{"phase":"connected","profileId":"A","message":"x"}})");
    EXPECT_EQ(shell_.tray->menuSets, 1);
    apply(R"({"profiles":[{"id":"A","name":"Renamed"}],"status":{"phase":"connected","profileId":"A"}})");
    EXPECT_EQ(shell_.tray->menuSets, 2);
}

TEST_F(ApplySnapshotTest, AMenuThatCannotBeInstalledIsNotRetriedUntilTheKeyChanges) {
    shell_.tray->failMenu = true;
    apply(R"({"status":{"phase":"connecting"}})");
    apply(R"({"status":{"phase":"connecting"}})");
    EXPECT_EQ(shell_.tray->menuSets, 1);
    EXPECT_EQ(shell_.tray->tooltip, "Quorvi VPN · connecting");
}

TEST_F(ApplySnapshotTest, EverySnapshotIsKeptWhateverItsShape) {
    apply(R"("not an object")");
    EXPECT_EQ(runtime_.snapshot_copy(), json("not an object"));
    EXPECT_EQ(shell_.tray->tooltip, "Quorvi VPN · disconnected");
}

TEST_F(ApplySnapshotTest, WithoutWindowOrTrayItemOnlyTheSnapshotIsKept) {
    shell_.main.reset();
    shell_.tray.reset();
    apply(R"({"preferences":{"appearance":"dark"},"status":{"phase":"connected"}})");
    EXPECT_TRUE(runtime_.appearance.empty());
    EXPECT_TRUE(runtime_.tray_key.empty());
    // Once the window exists the unchanged appearance is applied.
    shell_.main = std::make_shared<testing_shell::FakeWindow>();
    apply(R"({"preferences":{"appearance":"dark"}})");
    EXPECT_EQ(themes(), std::vector<std::string>{"theme:dark"});
}

class PollTest : public ShellFixture {};

TEST_F(PollTest, AsksAgainOnlyAfterEachAnswerAndAppliesSuccesses) {
    ASSERT_TRUE(shell_.create_tray_item({"vpn", {}, true, "Quorvi VPN", {}}));
    app_.spawn(poll_snapshot(app_));
    auto first = fake_platform::take();
    EXPECT_EQ(first.text, R"({"method":"snapshot","params":{}})");
    EXPECT_FALSE(fake_platform::arrives());  // unanswered: no second request
    first.answer(R"({"error":"Snapshot failed."})");
    auto second = fake_platform::take();  // a failure is dropped and the poll goes on
    EXPECT_TRUE(runtime_.snapshot_copy().is_null());
    second.answer(R"({"result":{"status":{"phase":"connected"}}})");
    auto third = fake_platform::take();
    EXPECT_EQ(shell_.tray->tooltip, "Quorvi VPN · connected");
    third.answer(R"({"result":{}})");
}

TEST_F(PollTest, TheNextRequestFollowsEachAnswerAfterTheInterval) {
    app_.spawn(poll_snapshot(app_));
    fake_platform::take().answer(R"({"result":{}})");
    auto answered = std::chrono::steady_clock::now();
    auto next = fake_platform::take();
    auto waited = std::chrono::steady_clock::now() - answered;
    EXPECT_GE(waited, kSnapshotPollInterval);
    // Bounded loosely: the interval is a timer, not a deadline, but not several intervals.
    EXPECT_LT(waited, 2 * kSnapshotPollInterval);
    next.answer(R"({"result":{}})");
}

}  // namespace
}  // namespace quorvi
