// A recording double of the web-view shell: windows and the tray item keep what was asked of
// them, and each operation can be told to fail.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview/Shell.h"

namespace quorvi::testing_shell {

// Each refusal of the fake is this same failure, so a test tells which operation refused only by
// which flag it set.
inline Failure fakeFailure() { return Failure{"fake", 1, "The fake shell refused."}; }

struct FakeWindow : webview::Window {
    std::mutex mutex;
    bool visible = true;
    std::vector<std::string> calls;  // "show", "hide", "unminimise", "focus", "theme:light" ...
    bool failTheme = false;
    bool failHide = false;

    // Under the window's lock, a refused call returns before being appended, so calls lists only
    // the operations that succeeded, in order.
    Result<void> record(std::string call, bool fail = false) {
        std::lock_guard lock(mutex);
        if (fail) return fakeFailure();
        calls.push_back(std::move(call));
        return {};
    }
    Result<void> show() override {
        auto result = record("show");
        // Set after the call is recorded and outside the lock.
        visible = true;
        return result;
    }
    Result<void> hide() override {
        // A refused hide returns before anything changes: the window stays visible and no "hide"
        // is recorded.
        if (failHide) return fakeFailure();
        visible = false;
        return record("hide");
    }
    Result<void> minimise() override { return record("minimise"); }
    Result<void> unminimise() override { return record("unminimise"); }
    Result<void> focus() override { return record("focus"); }
    Result<void> set_theme(webview::Theme theme) override {
        // Indexed by the theme's underlying value, so the enum's first three values map in order
        // to these names.
        const char* names[] = {"theme:light", "theme:dark", "theme:none"};
        return record(names[static_cast<int>(theme)], failTheme);
    }
    // Hands back the calls so far and empties the list, so each check sees only what happened
    // since the previous take.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

struct FakeTrayItem : webview::TrayItem {
    std::mutex mutex;
    webview::Menu menu;
    std::string tooltip;
    // The item starts hidden until set_visible(true) succeeds; with failVisible set, visibility
    // never changes.
    bool visible = false;
    int menuSets = 0;
    bool failVisible = false;
    bool failMenu = false;

    Result<void> set_visible(bool v) override {
        std::lock_guard lock(mutex);
        if (failVisible) return fakeFailure();
        visible = v;
        return {};
    }
    Result<void> set_menu(const webview::Menu& m) override {
        std::lock_guard lock(mutex);
        // Counted before the refusal check, so menuSets includes refused attempts while menu keeps
        // the last accepted one.
        ++menuSets;
        if (failMenu) return fakeFailure();
        menu = m;
        return {};
    }
    Result<void> set_tooltip(const std::string& t) override {
        std::lock_guard lock(mutex);
        tooltip = t;
        return {};
    }
};

struct Emitted {
    std::string event;
    std::string payload;
    bool operator==(const Emitted&) const = default;
};

struct FakeShell : webview::Shell {
    std::mutex mutex;
    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeTrayItem> tray;  // null until create_tray_item
    std::optional<webview::Menu> appMenu;
    std::vector<webview::ActivationPolicy> policies;
    std::vector<Emitted> emitted;
    std::vector<int> exits;
    bool failAppMenu = false;
    bool failAccessory = false;

    // Only "main" is known, and it is the same window object on every lookup.
    std::shared_ptr<webview::Window> window(std::string_view label) override {
        std::lock_guard lock(mutex);
        if (label == "main") return main;
        return nullptr;
    }
    std::shared_ptr<webview::TrayItem> tray_item(std::string_view id) override {
        std::lock_guard lock(mutex);
        // Null until create_tray_item runs, so code under test sees a shell with no tray item.
        if (id == "vpn") return tray;
        return nullptr;
    }
    Result<void> set_activation_policy(webview::ActivationPolicy policy) override {
        std::lock_guard lock(mutex);
        // Only Accessory can be refused; Regular is still recorded, so with failAccessory a hide
        // followed by a return to Regular leaves policies holding just Regular.
        if (failAccessory && policy == webview::ActivationPolicy::Accessory) return fakeFailure();
        policies.push_back(policy);
        return {};
    }
    Result<void> set_app_menu(const webview::Menu& menu) override {
        std::lock_guard lock(mutex);
        if (failAppMenu) return fakeFailure();
        appMenu = menu;
        return {};
    }
    Result<void> create_tray_item(const webview::TrayItemConfig& config) override {
        std::lock_guard lock(mutex);
        // Replaces any earlier item with a fresh one that is visible at once and has the config's
        // menu and tooltip, without counting a menu set.
        tray = std::make_shared<FakeTrayItem>();
        tray->menu = config.menu;
        tray->tooltip = config.tooltip;
        tray->visible = true;
        return {};
    }
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        emitted.push_back({std::string(event), std::move(payload)});
        return {};
    }
    // Recorded instead of ending the process, so a test can check the codes asked for.
    void request_exit(int code) override {
        std::lock_guard lock(mutex);
        exits.push_back(code);
    }

    std::vector<Emitted> takeEmitted() {
        std::lock_guard lock(mutex);
        return std::exchange(emitted, {});
    }
};

}  // namespace quorvi::testing_shell
