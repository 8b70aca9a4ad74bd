/*
 * Runs the web-view application on GtkApplication and WebKitGTK. create checks for a display; the
 * constructor sets up the web context with the page and IPC URI schemes and the injected scripts;
 * the first activation builds the main window and runs the set-up handler. Pages load assets
 * through servePage and send commands through serveCall, which handles a permitted built-in or
 * passes the call to the invoke handler, then answers on the main thread. Public operations move
 * to the main thread through run_on_main or post_to_main, and registryMutex_ guards the window and
 * tray look-ups made from other threads.
 */
#include "webview/GtkShell.h"

#include <libsoup/soup.h>

#include "system/JSONReading.h"
#include "webview/AssetServer.h"
#include "webview/BridgeScripts.h"
#include "webview/MainThread.h"
#include "webview/Origin.h"
#include "webview/PageScript.h"
#include "webview/PageSettings.h"

namespace quorvi::webview {

namespace {

constexpr const char* kWindowGone = "The window is gone.";
constexpr const char* kTrayGone = "The tray item is gone.";
constexpr const char* kArgumentsNotJson = "The command arguments are not JSON.";

// Every shell error shares this domain and code 1 and differs only in its message.
Failure shellFailure(std::string message) { return Failure{"com.quorvi.vpn.webview", 1, std::move(message)}; }

std::string unknownCommand(const std::string& command) { return "Unknown command: " + command + "."; }

void addScript(WebKitUserContentManager* scripts, std::span<const unsigned char> source) {
    // Copied into a std::string because the embedded span has no terminating NUL and
    // webkit_user_script_new takes a C string.
    std::string text(reinterpret_cast<const char*>(source.data()), source.size());
    // Injected into the top frame at document start, so these scripts run before any of the page's
    // own scripts.
    auto* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
}

// Answers a scheme request with a memory stream of exactly body.size() bytes plus the given
// status, content type and extra headers. The local references are released once the request is
// finished.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* contentType,
            const std::vector<std::pair<const char*, std::string>>& headers) {
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, contentType);
    auto* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soupHeaders, name, value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soupHeaders);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string readBody(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    // Reads in 16 KiB chunks until end of stream. A read error (-1) also ends the loop, keeping
    // what was read so far, and a request without a body gives an empty string.
    char buffer[16384];
    gssize read;
    while ((read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) body.append(buffer, read);
    g_object_unref(stream);
    return body;
}

// A window handle for the application shell: every call runs on the main thread and fails once
// the window has gone.
class WindowHandle : public Window {
public:
    // Holds the window weakly, so a handle kept by the application never keeps a closed window
    // alive. themeChanged_ re-applies the shell's theme.
    WindowHandle(std::weak_ptr<WebWindow> window, std::function<void()> themeChanged)
        : window_(std::move(window)), themeChanged_(std::move(themeChanged)) {}

    Result<void> show() override {
        return onWindow([](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window())); });
    }
    Result<void> hide() override {
        return onWindow([](WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window())); });
    }
    Result<void> minimise() override {
        return onWindow([](WebWindow& w) { gtk_window_iconify(w.window()); });
    }
    Result<void> unminimise() override {
        return onWindow([](WebWindow& w) { gtk_window_deiconify(w.window()); });
    }
    Result<void> focus() override {
        return onWindow([](WebWindow& w) { gtk_window_present(w.window()); });
    }
    Result<void> set_theme(Theme theme) override {
        // The theme is stored on the window first because applyTheme reads it from there.
        return onWindow([this, theme](WebWindow& w) {
            w.theme = theme;
            themeChanged_();
        });
    }

private:
    template <typename Fn>
    Result<void> onWindow(Fn fn) {
        // Capturing by reference works because run_on_main returns only after the lambda has run.
        // The window is locked on the main thread, so one that went away after the handle was made
        // gives kWindowGone.
        return run_on_main([&]() -> Result<void> {
            auto window = window_.lock();
            if (!window) return shellFailure(kWindowGone);
            fn(*window);
            return {};
        });
    }

    std::weak_ptr<WebWindow> window_;
    std::function<void()> themeChanged_;
};

class TrayHandle : public TrayItem {
public:
    explicit TrayHandle(std::weak_ptr<TrayIndicator> tray) : tray_(std::move(tray)) {}

    Result<void> set_visible(bool visible) override {
        return onTray([visible](TrayIndicator& t) { return t.set_visible(visible); });
    }
    Result<void> set_menu(const Menu& menu) override {
        return onTray([&menu](TrayIndicator& t) -> Result<void> {
            t.set_menu(menu);
            return {};
        });
    }
    Result<void> set_tooltip(const std::string& tooltip) override {
        return onTray([&tooltip](TrayIndicator& t) -> Result<void> {
            t.set_tooltip(tooltip);
            return {};
        });
    }

private:
    template <typename Fn>
    Result<void> onTray(Fn fn) {
        return run_on_main([&]() -> Result<void> {
            auto tray = tray_.lock();
            if (!tray) return shellFailure(kTrayGone);
            // Unlike onWindow, this passes the operation's own result through, so a failing
            // set_visible reaches the caller.
            return fn(*tray);
        });
    }

    std::weak_ptr<TrayIndicator> tray_;
};

}  // namespace

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellConfig config, ShellHandlers handlers) {
    if (!gtk_init_check(nullptr, nullptr)) return shellFailure(kNoDisplay);
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(config), std::move(handlers)));
}

GtkShell::GtkShell(ShellConfig config, ShellHandlers handlers)
    : config_(std::move(config)), handlers_(std::move(handlers)) {
    // activate fires on the first launch and again for each later launch forwarded to this
    // instance; onActivate tells the two apart with started_.
    application_ = gtk_application_new(config_.applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
    // The desktop's "quit" for the application is an exit request that the shell may hold back.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](GtkShell* self) { self->request_exit(0); }), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
    g_object_unref(quit);

    context_ = webkit_web_context_new();
    configure_page_context(context_);
    auto* security = webkit_web_context_get_security_manager(context_);
    // Both schemes count as secure. The IPC scheme is also CORS-enabled because pages from
    // kPageScheme call it cross-origin, and serveCall answers with Access-Control-Allow-Origin set
    // to kPageOrigin.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    webkit_web_context_register_uri_scheme(context_, kPageScheme, &GtkShell::servePage, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, kIpcScheme, &GtkShell::serveCall, this, nullptr);
    // Automation is allowed only when configured. Its handler points each session at the existing
    // main window.
    if (config_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::onAutomationStarted), this);
    }

    // One content manager carries the bridge and events scripts and is shared by the window built
    // in ready.
    scripts_ = webkit_user_content_manager_new();
    addScript(scripts_, kBridgeScript);
    addScript(scripts_, kEventsScript);
}

GtkShell::~GtkShell() {
    {
        // Windows and trays are dropped first, under the lock, so they go before desktop_ and
        // before the web context and content manager they were built with.
        std::lock_guard lock(registryMutex_);
        windows_.clear();
        trays_.clear();
    }
    desktop_.reset();
    g_object_unref(scripts_);
    g_object_unref(context_);
    g_object_unref(application_);
}

Result<int> GtkShell::run() {
    g_application_run(G_APPLICATION(application_), 0, nullptr);
    // A set-up failure takes precedence over the exit code, because ready records it and then
    // quits the loop.
    if (setupFailure_) return *setupFailure_;
    return exitCode_;
}

void GtkShell::onActivate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Later activations come from another launch and only call reopen, so the window is built
    // once.
    if (self->started_) {
        if (self->handlers_.reopen) self->handlers_.reopen();
        return;
    }
    self->started_ = true;
    self->ready();
}

// A WebDriver session drives the one window the application has: it never opens one of its own.
void GtkShell::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                         auto* self = static_cast<GtkShell*>(data);
                         // Returns the main window's view, or nullptr when that label is no longer
                         // registered.
                         auto main = self->windows_.find(self->config_.window.label);
                         return main == self->windows_.end() ? nullptr : main->second->view();
                     }),
                     data);
}

// The end of a WebDriver session closes its view: the window goes, and with the application's
// last window the event loop ends.
void GtkShell::closeByAutomation() {
    post_to_main([this] {
        // The window is moved out under the lock and destroyed when closed leaves scope, after the
        // lock is released, so its teardown never holds registryMutex_.
        std::shared_ptr<WebWindow> closed;
        {
            std::lock_guard lock(registryMutex_);
            auto main = windows_.find(config_.window.label);
            if (main == windows_.end()) return;
            closed = std::move(main->second);
            windows_.erase(main);
        }
    });
}

void GtkShell::ready() {
    // desktop_ is created on the first activation. Its callback re-applies the theme whenever the
    // portal's colour scheme changes.
    desktop_ = std::make_unique<DesktopColorScheme>([this] { applyTheme(); });
    if (!config_.windowIcon.rgba.empty()) {
        auto* bytes = g_bytes_new(config_.windowIcon.rgba.data(), config_.windowIcon.rgba.size());
        // rgba is read as 8-bit RGBA rows of width*4 bytes, so a 32×32 icon needs 32*4*32 = 4096
        // bytes. The pixbuf keeps its own reference to bytes, which lets both locals be released.
        auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config_.windowIcon.width,
                                                 config_.windowIcon.height, config_.windowIcon.width * 4);
        // The default icon, so the alerts and panels the application opens carry it too.
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    auto window = std::make_shared<WebWindow>(application_, config_.window, context_, scripts_, config_.automation);
    window->theme = config_.window.theme;
    if (config_.automation) {
        // Only under automation does the view's close signal remove the main window, through
        // closeByAutomation.
        g_signal_connect_swapped(window->view(), "close", G_CALLBACK(+[](GtkShell* self) { self->closeByAutomation(); }),
                                 this);
    }
    g_signal_connect(window->window(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkShell*>(data);
                         // Returning TRUE keeps the window open. With no closeRequested handler,
                         // or when it returns false, GTK goes on to close the window.
                         return self->handlers_.closeRequested && self->handlers_.closeRequested(self->config_.window.label);
                     }),
                     this);
    {
        std::lock_guard lock(registryMutex_);
        // Registered before applyTheme, which looks the window up by its configured label, and
        // before setup, which can reach it through window().
        windows_[window->label()] = window;
    }
    applyTheme();
    if (handlers_.setup) {
        // A failing setup is stored for run to return, and the loop is quit.
        if (auto setup = handlers_.setup(*this); !setup) {
            setupFailure_ = setup.failure();
            g_application_quit(G_APPLICATION(application_));
        }
    }
}

void GtkShell::applyTheme() {
    // One window: its theme decides the application's variant, which WebKit's
    // prefers-color-scheme follows.
    auto main = windows_.find(config_.window.label);
    if (main == windows_.end()) return;
    // Dark forces dark and None follows the desktop, including its GTK theme-name fallback. Any
    // other theme sets the preference to false.
    bool dark = main->second->theme == Theme::Dark ||
                (main->second->theme == Theme::None && desktop_ && desktop_->prefers_dark());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(registryMutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return nullptr;
    // Returns nullptr for an unknown label; otherwise each call makes a new handle over the
    // registered window.
    return std::make_shared<WindowHandle>(found->second, [this] { applyTheme(); });
}

std::shared_ptr<TrayItem> GtkShell::tray_item(std::string_view id) {
    std::lock_guard lock(registryMutex_);
    auto found = trays_.find(id);
    if (found == trays_.end()) return nullptr;
    return std::make_shared<TrayHandle>(found->second);
}

Result<void> GtkShell::set_activation_policy(ActivationPolicy policy) {
    return run_on_main([&]() -> Result<void> {
        // Linux has no Dock: the accessory policy takes the window out of the taskbar.
        bool accessory = policy == ActivationPolicy::Accessory;
        for (auto& [label, window] : windows_) {
            // Under any other policy both hints are set back to false, which returns the window to
            // the taskbar and pager.
            gtk_window_set_skip_taskbar_hint(window->window(), accessory);
            gtk_window_set_skip_pager_hint(window->window(), accessory);
        }
        return {};
    });
}

Result<void> GtkShell::set_app_menu(const Menu& menu) {
    return run_on_main([&]() -> Result<void> {
        auto main = windows_.find(config_.window.label);
        if (main == windows_.end()) return shellFailure(kWindowGone);
        std::weak_ptr<WebWindow> weak = main->second;
        // The view is reached through a weak pointer, so menu actions never keep the window alive
        // and do nothing once it is gone. The window's accelerator group lets text-item shortcuts
        // work while the menu is closed.
        MenuTargets targets{handlers_.menu, [weak]() -> WebKitWebView* {
                                auto window = weak.lock();
                                return window ? window->view() : nullptr;
                            },
                            main->second->accelerators()};
        main->second->set_app_menu(build_native_menu(menu, targets));
        return {};
    });
}

Result<void> GtkShell::create_tray_item(const TrayItemConfig& config) {
    return run_on_main([&]() -> Result<void> {
        // A tray menu has no web view and no accelerator group. Its edit items do nothing, and its
        // text items neither show nor bind a shortcut.
        MenuTargets targets{handlers_.menu, nullptr, nullptr};
        auto tray = TrayIndicator::create(config, targets);
        if (!tray) return tray.failure();
        std::lock_guard lock(registryMutex_);
        // A tray with the same id replaces the earlier one in the registry.
        trays_[config.id] = std::shared_ptr<TrayIndicator>(std::move(tray).value());
        return {};
    });
}

Result<void> GtkShell::emit(std::string_view event, std::string payloadJson) {
    // The payload is parsed on the calling thread, so a bad payload fails before anything is
    // posted to the main loop.
    auto read = parseJSON(payloadJson);
    if (!read) return shellFailure("The event payload is not JSON.");
    const nlohmann::json& payload = *read;
    std::string name(event);
    return run_on_main([&]() -> Result<void> {
        for (auto& [label, window] : windows_) {
            auto ids = window->listeners.find(name);
            if (ids == window->listeners.end() || ids->second.empty()) continue;
            // For event "state", payload {"a":1} and handler ids 3 and 5, this builds
            // window.__QUORVI_EVENTS__.deliver("state",{"a":1},[3,5]) with the ids in the set's
            // order. Windows with no listener for the event get nothing.
            std::string script = "window.__QUORVI_EVENTS__.deliver(" + nlohmann::json(name).dump() + "," +
                                 payload.dump() + "," + nlohmann::json(ids->second).dump() + ")";
            webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        }
        return {};
    });
}

void GtkShell::request_exit(int code) {
    post_to_main([this, code] {
        // An exitRequested handler that returns true holds the exit back and leaves exitCode_
        // unchanged.
        if (handlers_.exitRequested && handlers_.exitRequested()) return;
        exitCode_ = code;
        g_application_quit(G_APPLICATION(application_));
    });
}

Result<nlohmann::json> GtkShell::evaluate(std::string_view label, std::string script) {
    // The promise is shared between the posted lambda and the page callback, which may run after
    // the lambda returns. value.get() blocks until the page answers or the window turns out to be
    // gone.
    auto answer = std::make_shared<std::promise<Result<nlohmann::json>>>();
    auto value = answer->get_future();
    std::string name(label);
    post_to_main([this, name, script = std::move(script), answer] {
        auto found = windows_.find(name);
        if (found == windows_.end()) {
            answer->set_value(shellFailure(kWindowGone));
            return;
        }
        call_page_function(found->second->view(), script,
                           [answer](Result<nlohmann::json> result) { answer->set_value(std::move(result)); });
    });
    return value.get();
}

WebWindow* GtkShell::windowOf(WebKitWebView* view) {
    // Linear search by view pointer. A view not in the registry gives nullptr, which serveCall
    // reports as an unknown command.
    for (auto& [label, window] : windows_) {
        if (window->view() == view) return window.get();
    }
    return nullptr;
}

void GtkShell::servePage(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto origin = origin_of(webkit_uri_scheme_request_get_uri(request));
    std::optional<ServedFile> file;
    // Only requests to the local host are served, and only when assets are configured. Anything
    // else, or a path serve_asset does not find, gets a plain 404.
    if (origin && origin->host == kLocalHost && self->config_.assets) {
        file = serve_asset(*self->config_.assets, webkit_uri_scheme_request_get_path(request));
    }
    if (!file) {
        finish(request, 404, "Not found.", "text/plain", {});
        return;
    }
    std::vector<std::pair<const char*, std::string>> headers;
    // A Content-Security-Policy header is added only when the served file carries a policy.
    if (!file->policy.empty()) headers.emplace_back("Content-Security-Policy", file->policy);
    finish(request, 200, file->body, file->mimeType.c_str(), headers);
}

bool GtkShell::permitted(const std::string& command, const Caller& caller) const {
    // The caller's address must be a page origin, and a permission must name exactly this command
    // and this window label.
    if (!is_page_origin(caller.address)) return false;
    for (const auto& permission : config_.permissions) {
        if (permission.command == command && permission.windowLabel == caller.label) return true;
    }
    return false;
}

void GtkShell::serveCall(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The extra reference keeps the request alive until the posted response finishes it and drops
    // it. That may happen later, from whatever thread the invoke handler answers on.
    g_object_ref(request);
    // Answered once, on the main thread, whichever thread the answer comes from.
    auto respond = [request](Result<nlohmann::json> result) {
        post_to_main([request, result = std::move(result)] {
            std::vector<std::pair<const char*, std::string>> headers = {{"Access-Control-Allow-Origin", kPageOrigin}};
            if (result) {
                finish(request, 200, result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json", headers);
            } else {
                finish(request, 400, result.failure().description, "text/plain; charset=utf-8", headers);
            }
            g_object_unref(request);
        });
    };

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WebWindow* window = view ? self->windowOf(view) : nullptr;
    const char* address = view ? webkit_web_view_get_uri(view) : nullptr;
    Caller caller{window ? window->label() : std::string(), address ? address : ""};
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The path minus its leading slash is percent-decoded into the command, so "/event_listen"
    // gives "event_listen". A path without that slash gives an empty command.
    char* unescaped = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
    std::string command = unescaped ? unescaped : "";
    g_free(unescaped);

    auto read = parseJSON(readBody(request));
    // With no known window the command is reported unknown even when the body is valid JSON. With
    // a window but an unparsable body, the arguments error is sent instead.
    if (!window || !read) {
        respond(shellFailure(window ? kArgumentsNotJson : unknownCommand(command)));
        return;
    }
    // Any command named in some permission goes to handleBuiltIn, which checks the caller's label
    // and origin. Such a command therefore never reaches the invoke handler, even from windows it
    // is not granted to.
    for (const auto& permission : self->config_.permissions) {
        if (permission.command == command) {
            self->handleBuiltIn(command, caller, *window, *read, respond);
            return;
        }
    }
    // No handler, or invoke returning false, means the command is unknown. When invoke returns
    // true, the handler owns respond and answers later.
    if (!self->handlers_.invoke || !self->handlers_.invoke(Invocation{caller, command, std::move(*read), respond})) {
        respond(shellFailure(unknownCommand(command)));
    }
}

void GtkShell::handleBuiltIn(const std::string& command, const Caller& caller, WebWindow& window,
                             const nlohmann::json& args, const std::function<void(Result<nlohmann::json>)>& respond) {
    if (!permitted(command, caller)) {
        respond(shellFailure(command + " is not allowed for this window."));
        return;
    }
    // For {"event":"state","handler":7}, event_listen adds 7 to the listeners for "state" and
    // answers 7. event_unlisten removes 7 and answers null, even when 7 was never added.
    if (command == "event_listen" || command == "event_unlisten") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
            !args["handler"].is_number_integer()) {
            respond(shellFailure("The command needs an event name and a handler id."));
            return;
        }
        auto event = args["event"].get<std::string>();
        auto handler = args["handler"].get<std::int64_t>();
        if (command == "event_listen") {
            window.listeners[event].insert(handler);
            respond(nlohmann::json(handler));
        } else {
            window.listeners[event].erase(handler);
            respond(nlohmann::json());
        }
    } else if (command == "window_start_dragging") {
        window.start_dragging();
        respond(nlohmann::json());
    } else if (command == "window_toggle_maximize") {
        window.toggle_maximize();
        respond(nlohmann::json());
    } else {
        // A permitted command that is none of these built-ins is answered as unknown.
        respond(shellFailure(unknownCommand(command)));
    }
}

}  // namespace quorvi::webview
