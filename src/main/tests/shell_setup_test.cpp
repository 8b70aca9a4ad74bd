#include <gtest/gtest.h>

#include "src/main/AppIcon.h"
#include "src/main/MenuBarIcon.h"
#include "src/main/ShellMenus.h"
#include "src/main/ShellSetup.h"
#include "src/main/tests/ShellFixture.h"

namespace quorvi {
namespace {

using webview::Submenu;
using webview::TextItem;

TEST(MenuBarIconTest, TheBundledIconIsA44PixelTemplate) {
    auto icon = menu_bar_icon();
    EXPECT_EQ(icon.width, 44);
    EXPECT_EQ(icon.height, 44);
    ASSERT_EQ(icon.rgba.size(), 7744u);
    bool drawn = false;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
        // Black wherever it is drawn: a template uses only the alpha channel.
        if (icon.rgba[i + 3] != 0) {
            drawn = true;
            EXPECT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0);
        }
    }
    EXPECT_TRUE(drawn);
}

TEST(AppIconTest, TheDefaultWindowIconIs1024PixelsOfRGBA) {
    auto icon = app_icon();
    EXPECT_EQ(icon.width, 1024);
    EXPECT_EQ(icon.height, 1024);
    ASSERT_EQ(icon.rgba.size(), 4'194'304u);
    // Transparent around the rounded square, opaque inside it.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(512 * 1024 + 512) * 4 + 3], 255);
}

TEST(MenuBarIconTest, ADamagedPngIsAFailureValue) {
    const unsigned char notPng[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    EXPECT_FALSE(decode_png(notPng).ok());
}

TEST(ShellMenusTest, TheApplicationMenuHasItsIdsTextsAndShortcuts) {
    auto menu = app_menu();
    ASSERT_EQ(menu.size(), 2u);
    const auto& application = std::get<Submenu>(menu[0]);
    EXPECT_EQ(application.text, "Quorvi VPN");
    EXPECT_EQ(std::get<TextItem>(application.items[0]), (TextItem{"open", "Show Quorvi VPN", true, "CmdOrCtrl+0"}));
    EXPECT_EQ(std::get<TextItem>(application.items[2]).text, "Check for Updates\xE2\x80\xA6");
    EXPECT_EQ(std::get<TextItem>(application.items[4]), (TextItem{"quit", "Quit Quorvi VPN", true, "CmdOrCtrl+Q"}));
    EXPECT_EQ(std::get<Submenu>(menu[1]).text, "Edit");
    EXPECT_EQ(std::get<Submenu>(menu[1]).items.size(), 7u);
}

class ShellSetupTest : public ShellFixture {};

TEST_F(ShellSetupTest, InstallsMenusAndTrayItemThenStartsThePoll) {
    ASSERT_TRUE(setup_shell(app_));
    EXPECT_EQ(shell_.appMenu, app_menu());
    ASSERT_TRUE(shell_.tray);
    EXPECT_EQ(shell_.tray->tooltip, "Quorvi VPN");
    EXPECT_EQ(shell_.tray->menu, tray_startup_menu());
    const auto poll = fake_platform::take();
    EXPECT_EQ(poll.text, R"({"method":"snapshot","params":{}})");
    // The platform answers every request once, and that answer frees the request's context.
    poll.answer(R"({"error":"reset"})");
}

TEST_F(ShellSetupTest, AFailedStepEndsTheRoutineBeforeThePoll) {
    shell_.failAppMenu = true;
    EXPECT_FALSE(setup_shell(app_));
    EXPECT_FALSE(shell_.tray);
    EXPECT_FALSE(fake_platform::arrives());
}

}  // namespace
}  // namespace quorvi
