// The shell with a real window under Xvfb, serving this folder's test page.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "webview/GtkShell.h"
#include "webview/MainThread.h"
#include "webview/tests/window/FindWebView.h"

// WebKit leaves a cycle of four small blocks behind each web view that is destroyed (so does a
// plain GTK program that makes and destroys one), and this test destroys one per case. No frame of
// that cycle's stack but ours has a name, so LeakSanitizer can tell it apart only by the library:
// in this test, leaks whose stack passes through WebKit are not reported, and with them a leak of
// ours in a handler that WebKit calls.
extern "C" const char* __lsan_default_suppressions() { return "leak:libwebkit2gtk-4.1.so\n"; }

namespace quorvi::webview {
namespace {

using nlohmann::json;

constexpr const char* kRefusal = "Exact refusal text, not a generic one.";

ShellConfig testConfig() {
    ShellConfig config;
    config.applicationId = "com.quorvi.vpn.webviewtest";
    config.window = WindowConfig{"main", "index.html", "Quorvi VPN", 1040, 760, 760, 650, 0xFAFAFD, Theme::Light, 16, 20};
    config.assets = &kEmbeddedPage;
    for (auto command : {"event_listen", "event_unlisten", "window_start_dragging", "window_toggle_maximize"}) {
        config.permissions.push_back({command, "main"});
    }
    return config;
}

// Runs the shell's loop on this (main) thread and the checks on a driver thread, which ends the
// loop when it is done.
class WindowTest : public testing::Test {
protected:
    void runWith(std::function<void(GtkShell&)> checks) {
        ShellHandlers handlers;
        handlers.invoke = [](Invocation call) {
            if (call.command == "echo") {
                call.respond(call.args);
            } else if (call.command == "refuse") {
                call.respond(Failure{"test", 1, kRefusal});
            } else {
                return false;
            }
            return true;
        };
        handlers.exitRequested = [] { return false; };
        auto shell = GtkShell::create(testConfig(), handlers);
        ASSERT_TRUE(shell.ok()) << shell.failure().description;
        GtkShell& running = **shell;
        std::thread driver([&] {
            waitForPage(running);
            checks(running);
            running.request_exit(0);
        });
        auto code = running.run();
        driver.join();
        ASSERT_TRUE(code.ok());
        EXPECT_EQ(code.value(), 0);
    }

    static void waitForPage(GtkShell& shell) {
        for (int i = 0; i < 300; ++i) {
            auto ready = shell.evaluate("main", "return document.readyState === 'complete' && window.pageScriptRan === true;");
            if (ready && ready.value() == json(true)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the test page did not load";
    }

    // The web views in every top-level window.
    static int webViewCount() {
        int count = 0;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) count += find_web_view(GTK_WIDGET(w->data)) ? 1 : 0;
        g_list_free(windows);
        return count;
    }

    static WebKitWebView* mainView() {
        GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
        return windows ? find_web_view(GTK_WIDGET(windows->data)) : nullptr;
    }

    static json eval(GtkShell& shell, const char* body) {
        auto value = shell.evaluate("main", body);
        EXPECT_TRUE(value.ok()) << (value ? "" : value.failure().description);
        return value ? value.value() : json();
    }
};

TEST_F(WindowTest, ServesThePageWithItsPolicyAndCarriesCallsBothWays) {
    runWith([](GtkShell& shell) {
        EXPECT_EQ(eval(shell, "return location.href;"), "qv://localhost/index.html");
        EXPECT_EQ(eval(shell, "return typeof window.__QUORVI_INTERNALS__;"), "object");
        // The header policy allows no connection to the page's own origin (its meta copy does): the
        // refused fetch reports the policy that refused it, which can only be the header's.
        auto policy = eval(shell,
                           "const seen = new Promise(r => document.addEventListener('securitypolicyviolation',"
                           " e => r(e.originalPolicy), {once: true}));"
                           "fetch('/assets/page.js').catch(() => {}); return await seen;");
        ASSERT_TRUE(policy.is_string()) << policy;
        EXPECT_TRUE(policy.get<std::string>().starts_with("default-src 'self'; script-src 'self' 'sha256-")) << policy;
        EXPECT_NE(policy.get<std::string>().find("; connect-src qvipc: qvipc://localhost;"), std::string::npos);

        EXPECT_EQ(eval(shell, "return await window.__QUORVI_INTERNALS__.invoke('echo', {a: [1, 'é']});"),
                  json::parse(R"({"a":[1,"é"]})"));
        const char* catching = "try { await window.__QUORVI_INTERNALS__.invoke(%s, {}); return 'resolved'; }"
                               " catch (e) { return typeof e === 'string' ? e : 'not a string'; }";
        auto refused = [&](const char* command) {
            char script[512];
            std::snprintf(script, sizeof script, catching, command);
            return eval(shell, script);
        };
        EXPECT_EQ(refused("'refuse'"), kRefusal);
        EXPECT_EQ(refused("'nope'"), "Unknown command: nope.");

        auto id = eval(shell, "return await window.listen('native-error');");
        ASSERT_TRUE(id.is_number_integer());
        ASSERT_TRUE(shell.emit("native-error", R"("Disconnect failed.")"));
        ASSERT_TRUE(shell.emit("connect-profile", R"("A")"));  // nobody listens to it
        json received;
        for (int i = 0; i < 100 && (received = eval(shell, "return window.received;")).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(received, json::parse(R"([{"event":"native-error","payload":"Disconnect failed."}])"));
    });
}

TEST_F(WindowTest, RefusesNavigationAwayAndNewWindowsAndFollowsItsTheme) {
    runWith([](GtkShell& shell) {
        EXPECT_EQ(eval(shell, "return window.open('qv://localhost/index.html') === null;"), true);
        // Addresses that WebKit itself would load: only the shell's handler keeps the page. None of
        // them is a real outside address.
        for (const char* away : {"https://127.0.0.1:9/", "https://quorvi-test.invalid/", "data:text/html,<p>away</p>",
                                 "file:///etc/hostname"}) {
            eval(shell, ("location.href = " + json(away).dump() + "; return null;").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(eval(shell, "return location.href;"), "qv://localhost/index.html") << away;
        }
        eval(shell,
             "const a = document.createElement('a'); a.href = 'https://127.0.0.1:9/'; a.target = '_blank';"
             "document.body.appendChild(a); a.click(); return null;");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(eval(shell, "return location.href;"), "qv://localhost/index.html");
        EXPECT_EQ(run_on_main([] { return webViewCount(); }), 1);

        // An inline script is outside the policy: it does not run.
        eval(shell,
             "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true;';"
             "document.body.appendChild(s); return null;");
        EXPECT_EQ(eval(shell, "return window.inlineRan === undefined;"), true);

        auto window = shell.window("main");
        ASSERT_TRUE(window);
        EXPECT_FALSE(shell.window("other"));
        ASSERT_TRUE(window->set_theme(Theme::Dark));
        EXPECT_EQ(eval(shell, "return matchMedia('(prefers-color-scheme: dark)').matches;"), true);
        ASSERT_TRUE(window->set_theme(Theme::Light));
        EXPECT_EQ(eval(shell, "return matchMedia('(prefers-color-scheme: dark)').matches;"), false);

        // A screenshot of the started window, kept as a test artifact.
        std::filesystem::path artifact = std::filesystem::current_path() / "webview-window.png";
        run_on_main([&] {
            GdkWindow* root = gdk_get_default_root_window();
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
            if (shot) {
                gdk_pixbuf_save(shot, artifact.c_str(), "png", nullptr, nullptr);
                g_object_unref(shot);
            }
        });
        EXPECT_TRUE(std::filesystem::exists(artifact));
    });
}

TEST_F(WindowTest, TheWindowButtonsAreCentredInTheTitleStrip) {
    runWith([](GtkShell&) {
        auto [top, height] = run_on_main([] {
            WebKitWebView* view = mainView();
            GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
            GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
            GtkWidget* buttons = nullptr;
            for (GList* child = children; child; child = child->next) {
                if (GTK_IS_BOX(child->data)) buttons = GTK_WIDGET(child->data);
            }
            g_list_free(children);
            int x = 0, y = -1;
            if (buttons) gtk_widget_translate_coordinates(buttons, GTK_WIDGET(view), 0, 0, &x, &y);
            return std::pair{y, buttons ? gtk_widget_get_allocated_height(buttons) : 0};
        });
        ASSERT_GT(height, 0);
        // The configured y 20 is the middle of the 40 px strip.
        EXPECT_NEAR(top + height / 2.0, 20.0, 1.0);
        EXPECT_GE(top, 0);
        EXPECT_LE(top + height, 40);
    });
}

TEST_F(WindowTest, AnEndedWebProcessGetsThePageBackWithoutItsListeners) {
    runWith([](GtkShell& shell) {
        ASSERT_TRUE(eval(shell, "return await window.listen('native-error');").is_number_integer());
        run_on_main([] { webkit_web_view_terminate_web_process(mainView()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        waitForPage(shell);
        EXPECT_EQ(eval(shell, "return location.href;"), "qv://localhost/index.html");
        // The new page's first callback gets the id the ended page listened with; it listens to
        // nothing, so it receives nothing.
        eval(shell, "window.__QUORVI_INTERNALS__.registerCallback(m => window.received.push(m)); return null;");
        ASSERT_TRUE(shell.emit("native-error", R"("Disconnect failed.")"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(eval(shell, "return window.received;"), json::array());
        // And it can listen anew.
        auto id = eval(shell, "return await window.listen('native-error');");
        ASSERT_TRUE(shell.emit("native-error", R"("Again.")"));
        json received;
        for (int i = 0; i < 100 && (received = eval(shell, "return window.received;")).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(received, json::parse(R"([{"event":"native-error","payload":"Again."}])")) << id;
    });
}

}  // namespace
}  // namespace quorvi::webview
