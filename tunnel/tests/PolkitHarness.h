// polkitd for a test: a private message bus of its own, and polkitd on it in a mount namespace of
// its own, where the action folder holds only the host's installed policy file and the rules
// folders only the test's rules. The machine's polkit, bus and files are left as they are.
// Needs root (the mount namespace; polkitd drops to its own user by itself).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ovpn/tests/support/ChildProcess.h"

namespace quorvi::tunnel::testing {

class PolkitHarness {
public:
    // `folder` must be reachable by every user (polkitd reads the rules as its own user). Without
    // `withAction`, polkitd knows no action of the host's, as where the policy file is not installed.
    ::testing::AssertionResult start(const std::filesystem::path& folder, const std::string& rules,
                                     bool withAction = true) {
        namespace fs = std::filesystem;
        const fs::path actions = folder / "polkit-actions";
        const fs::path rulesFolder = folder / "polkit-rules";
        fs::create_directories(actions);
        fs::create_directories(rulesFolder);
        if (withAction) fs::copy_file(QV_POLKIT_POLICY, actions / fs::path(QV_POLKIT_POLICY).filename());
        std::ofstream(rulesFolder / "10-test.rules") << rules;
        for (const fs::path& path : {folder, actions, rulesFolder}) fs::permissions(path, fs::perms(0755));
        if (auto started = startBus(folder); !started) return started;
        if (auto started = polkitd_.start(
                {"env", "DBUS_SYSTEM_BUS_ADDRESS=" + address_, "unshare", "--mount", "--propagation", "private", "sh",
                 "-c",
                 "mount --bind \"$1\" /usr/share/polkit-1/actions && mount --bind \"$2\" /etc/polkit-1/rules.d && "
                 "mount --bind \"$2\" /usr/share/polkit-1/rules.d && exec /usr/lib/polkit-1/polkitd --no-debug",
                 "sh", actions.string(), rulesFolder.string()},
                folder / "polkitd.log");
            !started) {
            return started;
        }
        if (!waitFor([&] { return polkitServes(); })) {
            return ::testing::AssertionFailure() << "polkitd did not come onto the bus; see " << folder / "polkitd.log";
        }
        return ::testing::AssertionSuccess();
    }

    // The private bus alone, for a test that serves polkit's name itself.
    ::testing::AssertionResult startBus(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        const fs::path socket = folder / "system-bus";
        address_ = "unix:path=" + socket.string();
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><listen>" << address_ << "</listen><auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        if (auto started = bus_.start({"dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string()},
                                      folder / "bus.log");
            !started) {
            return started;
        }
        if (!waitFor([&] { return fs::exists(socket); })) return ::testing::AssertionFailure() << "no bus at " << socket;
        return ::testing::AssertionSuccess();
    }

    const std::string& address() const { return address_; }

private:
    template <typename Condition>
    static bool waitFor(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool polkitServes() const {
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus) return false;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", "org.freedesktop.PolicyKit1"),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return owned;
    }

    std::string address_;
    // Stopped in this order when the harness goes: polkitd, then its bus.
    ovpn::testing::ChildProcess bus_;
    ovpn::testing::ChildProcess polkitd_;
};

}  // namespace quorvi::tunnel::testing
