// Our web-view application shell over GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator. It owns the
// GLib main loop, the window "main" with its web view, the qv scheme that serves the embedded
// page and the qvipc scheme that carries the page's calls, the application menu and the tray
// item. A second launch activates the running instance through GApplication's single-instance
// mechanism on the session bus; without a session bus every launch runs as its own instance and
// reopen never happens.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webview/DesktopColorScheme.h"
#include "webview/ShellConfig.h"
#include "webview/TrayIndicator.h"
#include "webview/WebWindow.h"

namespace quorvi::webview {

inline constexpr const char* kNoDisplay = "Cannot open the display.";

class GtkShell : public Shell {
public:
    // Fails when GTK cannot start (no display). Main thread.
    static Result<std::unique_ptr<GtkShell>> create(ShellConfig config, ShellHandlers handlers);
    ~GtkShell() override;

    // Runs the event loop until an exit request passes; returns its exit code, or the set-up
    // routine's failure.
    Result<int> run();

    std::shared_ptr<Window> window(std::string_view label) override;
    std::shared_ptr<TrayItem> tray_item(std::string_view id) override;
    Result<void> set_activation_policy(ActivationPolicy policy) override;
    Result<void> set_app_menu(const Menu& menu) override;
    Result<void> create_tray_item(const TrayItemConfig& config) override;
    Result<void> emit(std::string_view event, std::string payloadJson) override;
    void request_exit(int code) override;

    // Runs a function body in the page of the web view with this label (it may await) and gives
    // its value as JSON; any thread but the main one. The integration tests and the benchmark
    // drive the page with it.
    Result<nlohmann::json> evaluate(std::string_view label, std::string script);

private:
    GtkShell(ShellConfig config, ShellHandlers handlers);

    static void onActivate(GApplication*, gpointer self);
    static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static void servePage(WebKitURISchemeRequest* request, gpointer self);
    static void serveCall(WebKitURISchemeRequest* request, gpointer self);

    void ready();
    void closeByAutomation();
    void applyTheme();
    WebWindow* windowOf(WebKitWebView* view);
    bool permitted(const std::string& command, const Caller& caller) const;
    void handleBuiltIn(const std::string& command, const Caller& caller, WebWindow& window, const nlohmann::json& args,
                       const std::function<void(Result<nlohmann::json>)>& respond);

    ShellConfig config_;
    ShellHandlers handlers_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* scripts_ = nullptr;
    std::unique_ptr<DesktopColorScheme> desktop_;
    bool started_ = false;
    int exitCode_ = 0;
    std::optional<Failure> setupFailure_;

    mutable std::mutex registryMutex_;  // guards the two registries for look-ups from any thread
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
    std::map<std::string, std::shared_ptr<TrayIndicator>, std::less<>> trays_;
};

}  // namespace quorvi::webview
