// The application as users get it: the platform layer's own Linux services (the keychain is the
// Secret Service of the test's private session bus, the user's folders lie in a temporary home)
// and the page built from web/dist, under Xvfb. Runs under scripts/with-keyring.
//
// Each case runs the application in a child process, since it ends its process. A driver thread
// in the child records what it sees in a JSON file and then asks the application to quit; the
// test checks the record and the exit code.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "src/main/AppConfig.h"
#include "src/main/StartUp.h"
#include "webview/MainThread.h"
#include "webview/PageScript.h"
#include "webview/tests/window/FindWebView.h"

namespace quorvi {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kHomeVariable = "QV_REAL_APP_TEST_HOME";

// The temporary home: made by the test process, inherited by the application's child processes.
// The user's own files are never touched.
const fs::path& testHome() {
    static const fs::path home = [] {
        if (const char* inherited = std::getenv(kHomeVariable)) return fs::path(inherited);
        std::string folder = (fs::temp_directory_path() / "quorvi-app-test-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        setenv(kHomeVariable, folder.c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        for (auto [variable, sub] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"}}) {
            setenv(variable, (fs::path(folder) / sub).c_str(), 1);
        }
        return fs::path(folder);
    }();
    return home;
}

// ---- inside the application's process, on the driver thread ----

GtkWindow* mainWindow() {
    auto* app = g_application_get_default();
    if (!app) return nullptr;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Runs a function body in the page and returns its value, or a text saying why there is none.
json page(const std::string& body) {
    auto answer = std::make_shared<std::promise<Result<json>>>();
    auto future = answer->get_future();
    webview::post_to_main([body, answer] {
        GtkWindow* window = mainWindow();
        WebKitWebView* view = window ? webview::find_web_view(GTK_WIDGET(window)) : nullptr;
        if (!view) {
            answer->set_value(Failure{"test", 1, "no web view"});
            return;
        }
        webview::call_page_function(view, body, [answer](Result<json> value) { answer->set_value(std::move(value)); });
    });
    if (future.wait_for(10s) != std::future_status::ready) return "the page did not answer";
    auto value = future.get();
    return value ? value.value() : json("script failed: " + value.failure().description);
}

// A page call of native_command: the result, or {"refused": text} when the page's promise is
// rejected (with the text unchanged, if it is one).
json nativeCommand(const std::string& method, const json& params) {
    return page("try { return {result: await window.__QUORVI_INTERNALS__.invoke('native_command', {method: " +
                json(method).dump() + ", params: " + params.dump() +
                "})}; } catch (e) { return {refused: typeof e === 'string' ? e : 'not a string: ' + e}; }");
}

// The page has loaded and shows the first snapshot it asked for.
bool waitForPage() {
    for (int i = 0; i < 300; ++i) {
        if (page("return document.readyState === 'complete' && document.body.innerText.trim().length > 0;") == true) {
            // Two frames later the window shows what the page drew.
            page("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool mainWindowVisible() {
    return webview::run_on_main([] { return mainWindow() && gtk_widget_is_visible(GTK_WIDGET(mainWindow())); });
}

// The window as it is drawn, as a PNG file.
bool saveScreenshot(const fs::path& file) {
    return webview::run_on_main([&] {
        GtkWindow* window = mainWindow();
        GdkWindow* drawn = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (!drawn) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn));
        if (!shot) return false;
        bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    });
}

// A desktop tray: the fake StatusNotifierWatcher, started beside the application.
class TrayHost {
public:
    explicit TrayHost(bool stalled) {
        const char* argv[] = {QV_FAKE_TRAY_HOST, stalled ? "--stalled" : nullptr, nullptr};
        GError* error = nullptr;
        int out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            g_clear_error(&error);
            return;
        }
        output_ = out;
        // Without it the item finds no host, which the record shows.
        (void)readLine();
    }
    ~TrayHost() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
        if (output_ >= 0) close(output_);
    }

    // The next line the host prints, or nothing when none comes within thirty seconds (a
    // sanitized application on a busy machine can take more than five between two of them).
    std::string readLine() {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd ready{output_, POLLIN, 0};
            char chunk[1024];
            ssize_t got = 0;
            if (output_ < 0 || poll(&ready, 1, 30000) != 1 || (got = read(output_, chunk, sizeof chunk)) <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    GPid pid_ = 0;
    int output_ = -1;
    std::string buffer_;
};

fs::path recordFile(const std::string& name) { return testHome() / (name + ".json"); }

// Starts the application in this child process with checks on a driver thread, which records what
// it saw and then sends the desktop's quit, as the application's menu and a logout do.
// With a tray host, a desktop tray runs beside it, and the record keeps what the tray saw.
enum class Tray { None, Host, StalledHost };

[[noreturn]] void runApplication(const std::string& name, std::function<void(json&)> checks, Tray tray = Tray::None) {
    auto host = tray == Tray::None ? nullptr : std::make_unique<TrayHost>(tray == Tray::StalledHost);
    std::thread([name, checks = std::move(checks), host = std::move(host)]() mutable {
        json seen = json::object();
        seen["pageLoaded"] = waitForPage();
        if (seen["pageLoaded"] == true) checks(seen);
        if (host) {
            seen["tray"] = json::array();
            bool titled = false, icon = false;
            for (std::string line; !(line = host->readLine()).empty() && seen["tray"].size() < 20;) {
                seen["tray"].push_back(line);
                titled = titled || line.ends_with(" Quorvi VPN · disconnected");
                icon = icon || line.starts_with("icon ");
                if (titled && icon) break;
            }
            host.reset();
        }
        std::ofstream(recordFile(name)) << seen.dump(2);
        webview::post_to_main(
            [] { g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr); });
        // A quit that is never agreed would leave the test waiting: end with a code of our own.
        std::this_thread::sleep_for(15s);
        std::_Exit(4);
    }).detach();
    std::exit(start_application(app_context));
}

json readRecord(const std::string& name) {
    std::ifstream in(recordFile(name));
    auto record = json::parse(in, nullptr, false);
    return record.is_discarded() ? json::object() : record;
}

// ---- in the test process ----

// The temporary home lives as long as the test process; the children only use it.
class TemporaryHome : public testing::Environment {
public:
    void SetUp() override {
        testHome();
        // The children start from a fresh process, not a fork of this threaded one (GLib's bus
        // connection has a worker thread). Set here, after the flags are read: a static
        // initialiser may run before gtest's own and be overwritten.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { fs::remove_all(testHome()); }
};
testing::Environment* const temporaryHome = testing::AddGlobalTestEnvironment(new TemporaryHome);

class RealAppTest : public testing::Test {};

TEST_F(RealAppTest, ThePageRunsOnTheRealPlatformAndTheQuitIsNegotiated) {
    EXPECT_EXIT(runApplication("page",
                               [](json& seen) {
                                   seen["address"] = page("return location.href;");
                                   // The header policy allows no connection to the page's own
                                   // origin (the meta copy does): a refused fetch reports the
                                   // policy that refused it, which can only be the header's.
                                   seen["policy"] = page(
                                       "const seen = new Promise(r => document.addEventListener("
                                       "'securitypolicyviolation', e => r(e.originalPolicy), {once: true}));"
                                       "fetch('/index.html').catch(() => {}); return await seen;");
                                   seen["snapshot"] = nativeCommand("snapshot", json::object());
                                   seen["rename"] = nativeCommand("renameProfile", {{"id", "no-such-profile"}, {"name", "Home"}});
                                   seen["prepareQuit"] = nativeCommand("prepareQuit", json::object());
                                   seen["windowOpen"] = page("return window.open('qv://localhost/index.html') === null;");
                                   for (auto away : {"https://example.com/", "file:///etc/hostname"}) {
                                       page("location.href = " + json(away).dump() + "; return null;");
                                       std::this_thread::sleep_for(300ms);
                                       seen["addressAfter"].push_back(page("return location.href;"));
                                   }
                                   seen["windows"] = webview::run_on_main([] {
                                       return g_list_length(gtk_application_get_windows(
                                           GTK_APPLICATION(g_application_get_default())));
                                   });
                                   seen["iconSize"] = webview::run_on_main([] {
                                       GList* icons = gtk_window_get_default_icon_list();
                                       json size = icons ? json{gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)),
                                                                gdk_pixbuf_get_height(GDK_PIXBUF(icons->data))}
                                                         : json();
                                       g_list_free(icons);
                                       return size;
                                   });
                                   seen["screenshot"] = saveScreenshot(fs::path(QV_ARTIFACT_DIR) / "quorvi-vpn-window.png");
                               }),
                testing::ExitedWithCode(0), "");

    json seen = readRecord("page");
    ASSERT_EQ(seen["pageLoaded"], true) << seen;
    EXPECT_EQ(seen["address"], "qv://localhost/index.html");
    ASSERT_TRUE(seen["policy"].is_string()) << seen["policy"];
    auto policy = seen["policy"].get<std::string>();
    EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << policy;
    EXPECT_NE(policy.find("; connect-src qvipc: qvipc://localhost;"), std::string::npos) << policy;

    // A snapshot of the platform layer with nothing stored yet.
    const json& snapshot = seen["snapshot"]["result"];
    ASSERT_TRUE(snapshot.is_object()) << seen["snapshot"];
    EXPECT_EQ(snapshot["profiles"], json::array());
    EXPECT_EQ(snapshot["status"]["phase"], "disconnected");
    EXPECT_EQ(snapshot["engineReady"], true);
    // The platform layer's refusal reaches the page as its own text; the shell's refusals too.
    EXPECT_EQ(seen["rename"], json({{"refused", "Enter a valid profile name."}}));
    EXPECT_EQ(seen["prepareQuit"], json({{"refused", "Unsupported application command."}}));

    EXPECT_EQ(seen["windowOpen"], true);
    EXPECT_EQ(seen["addressAfter"], json({"qv://localhost/index.html", "qv://localhost/index.html"}));
    EXPECT_EQ(seen["windows"], 1);
    EXPECT_EQ(seen["screenshot"], true);
    EXPECT_EQ(seen["iconSize"], json({1024, 1024}));  // icons/app-icon.png
}

struct CloseCase {
    const char* name;
    Tray tray;
    bool visibleAfterClose;
};

class CloseTest : public RealAppTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ClosingHidesTheWindowOnlyWhenATrayHostShowsTheItem) {
    const CloseCase& c = GetParam();
    EXPECT_EXIT(runApplication(
                    c.name,
                    [](json& seen) {
                        auto start = std::chrono::steady_clock::now();
                        webview::run_on_main([] { gtk_window_close(mainWindow()); });
                        seen["closeMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count();
                        std::this_thread::sleep_for(300ms);
                        seen["visible"] = mainWindowVisible();
                        // Still running: the platform layer still answers the page.
                        seen["phase"] = nativeCommand("snapshot", json::object())["result"]["status"]["phase"];
                    },
                    c.tray),
                testing::ExitedWithCode(0), "");

    json seen = readRecord(c.name);
    ASSERT_EQ(seen["pageLoaded"], true) << seen;
    EXPECT_EQ(seen["visible"], c.visibleAfterClose);
    EXPECT_EQ(seen["phase"], "disconnected");
    // Whether a tray host exists is known ahead: the close never waits on the session bus (a
    // watcher that does not answer held it for two seconds).
    EXPECT_LT(seen["closeMs"].get<int>(), 1000) << seen;
    if (c.tray != Tray::None) {
        // The item reached the host, with the first snapshot applied to its title.
        const json& tray = seen["tray"];
        ASSERT_TRUE(tray.is_array() && !tray.empty()) << seen;
        EXPECT_TRUE(tray.front().get<std::string>().starts_with("registered ")) << tray;
        EXPECT_TRUE(std::any_of(tray.begin(), tray.end(), [](const json& line) {
            return line.get<std::string>().starts_with("title ") &&
                   line.get<std::string>().ends_with(" Quorvi VPN · disconnected");
        })) << tray;
        // A symbolic icon, which the host draws in the panel's colour.
        auto icon = std::find_if(tray.begin(), tray.end(),
                                 [](const json& line) { return line.get<std::string>().starts_with("icon "); });
        ASSERT_NE(icon, tray.end()) << tray;
        std::string name = icon->get<std::string>().substr(5);
        std::string themePath = name.substr(name.find(' ') + 1);
        name = name.substr(0, name.find(' '));
        EXPECT_TRUE(name.ends_with("-symbolic")) << name;
        std::ifstream svg(fs::path(themePath) / (name + ".svg"));
        std::string text((std::istreambuf_iterator<char>(svg)), {});
        EXPECT_TRUE(text.starts_with("<svg ")) << themePath;
    }
}

INSTANTIATE_TEST_SUITE_P(Tray, CloseTest,
                         testing::Values(CloseCase{"WithATrayHost", Tray::Host, false},
                                         CloseCase{"WithoutATrayHost", Tray::None, true},
                                         CloseCase{"WithAStalledTrayHost", Tray::StalledHost, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The executable itself: the desktop's quit over the session bus, and a start without a display.
TEST_F(RealAppTest, TheExecutableQuitsWithCodeZeroAndFailsToStartWith101) {
    const char* argv[] = {QV_APP_EXECUTABLE, nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, &error));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // The application's actions are on the bus once its name is, which a sanitized build on a
    // busy machine may take many seconds to reach.
    bool quitSent = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!quitSent && std::chrono::steady_clock::now() < deadline) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kApplicationId, "/com/quorvi/vpn", "org.freedesktop.Application", "ActivateAction",
            g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
            nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            quitSent = true;
        } else {
            std::this_thread::sleep_for(50ms);
        }
    }
    g_object_unref(bus);
    if (!quitSent) kill(pid, SIGKILL);  // not waited for below until the test's time runs out
    EXPECT_TRUE(quitSent);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    g_spawn_close_pid(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    gchar* err = nullptr;
    gint wait = 0;
    const char* noDisplay[] = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QV_APP_EXECUTABLE, nullptr};
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(noDisplay), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, &err, &wait, nullptr));
    EXPECT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 101);
    EXPECT_STREQ(err, "Quorvi VPN could not start: Cannot open the display.\n");
    g_free(err);
}

}  // namespace
}  // namespace quorvi
