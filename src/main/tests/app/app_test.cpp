// The application as it starts, under Xvfb with a session bus, over a platform entry that answers
// on the main loop. Each case runs the application in a child process, since it ends the process.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "src/main/AppConfig.h"
#include "src/main/StartUp.h"
#include "webview/MainThread.h"

namespace quorvi {
namespace {

// The application's context over the test page.
webview::ShellConfig testContext() {
    auto config = app_context();
    config.applicationId = "com.quorvi.vpn.apptest";
    return config;
}

GtkWindow* mainWindow() {
    auto* app = g_application_get_default();
    if (!app) return nullptr;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Waits, from a driver thread, until the window exists, then a little longer for the set-up.
void waitForWindow() {
    // A sanitized build on a busy machine may take many seconds to get there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (webview::run_on_main([] { return mainWindow() != nullptr; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

void activateQuit() {
    webview::post_to_main([] { g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr); });
}

// The children start from a fresh process, not a fork of this threaded one. Set once the flags are
// read: a static initialiser may run before gtest's own and be overwritten.
class ThreadsafeDeathTests : public testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
testing::Environment* const threadsafeDeathTests = testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

TEST(AppTest, AnExitRequestIsNegotiatedAndEndsWithCodeZero) {
    EXPECT_EXIT(
        {
            std::thread([] {
                waitForWindow();
                activateQuit();
            }).detach();
            std::exit(start_application(testContext));
        },
        testing::ExitedWithCode(0), "");
}

TEST(AppTest, WithoutATrayHostClosingKeepsTheWindowOpenAndTheProcessRunning) {
    EXPECT_EXIT(
        {
            std::thread([] {
                waitForWindow();
                webview::run_on_main([] { gtk_window_close(mainWindow()); });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                bool visible = webview::run_on_main([] { return mainWindow() && gtk_widget_is_visible(GTK_WIDGET(mainWindow())); });
                if (!visible) std::_Exit(3);
                activateQuit();
            }).detach();
            std::exit(start_application(testContext));
        },
        testing::ExitedWithCode(0), "");
}

TEST(AppTest, StartUpFailuresEndWithCode101AndTheirMessage) {
    EXPECT_EXIT(std::exit(start_application([]() -> webview::ShellConfig { throw std::runtime_error("broken"); })),
                testing::ExitedWithCode(101), "The generated application context failed during creation\\.");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            std::exit(start_application(testContext));
        },
        testing::ExitedWithCode(101), "Quorvi VPN could not start: Cannot open the display\\.");
}

}  // namespace
}  // namespace quorvi
