// Tests that meet a keyring the user has not opened: a locked one, or none yet. Locking the shared
// test keyring would lock out the tests running beside them, so such a test runs its own
// executable again, filtered to itself, inside a keyring of its own: a second
// scripts/with-keyring without a display (the unlock prompt the service tries is dismissed at
// once), or a fresh daemon on a display of its own where the real prompter shows.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "system/tests/RealKeyring.h"

namespace quorvi::testing {

inline constexpr const char* kLockedRunVariable = "QV_LOCKED_KEYRING_RUN";

// True inside the run in a keyring of its own; outside, runs the tests matching `filter` there,
// checks that they passed and answers false.
inline bool insideOwnKeyringRun(const std::string& filter) {
    if (std::getenv(kLockedRunVariable) != nullptr) return true;
    EXPECT_TRUE(insidePrivateKeyring());
    const std::string command = std::string("env -u QV_KEYRING_INNER -u DISPLAY -u WAYLAND_DISPLAY ") +
                                kLockedRunVariable + "=1 " + QV_SOURCE_DIR + "/scripts/with-keyring " +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                " --gtest_filter=" + filter;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside a locked keyring failed (see its output above)";
    return false;
}

inline constexpr const char* kFreshRunVariable = "QV_FRESH_KEYRING_RUN";

enum class KeyringAtStart { none, unlocked };

// True inside a run on a display of its own (Xvfb) with a keyring daemon of a fresh home, where
// the real prompter (gcr) shows the daemon's prompts: with no keyring yet (the first item stored
// makes the daemon ask for the new keyring's password), or with an unlocked one (locked later,
// it asks for its password). Outside, runs the tests matching `filter` there, checks that they
// passed and answers false.
inline bool insideFreshKeyringRun(const std::string& filter, KeyringAtStart keyring) {
    if (std::getenv(kFreshRunVariable) != nullptr) return true;
    const std::string daemon = keyring == KeyringAtStart::none
                                   ? "gnome-keyring-daemon --start --daemonize --components=secrets"
                                   : "echo -n quorvi-test-keyring | gnome-keyring-daemon --unlock --daemonize "
                                     "--components=secrets";
    const std::string inner = std::string("export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d); ") + "eval $(" +
                              daemon + ") && exec " +
                              std::filesystem::read_symlink("/proc/self/exe").string() + " --gtest_filter=" + filter;
    // A display of its own: two runs on one display would each dismiss the other's prompt.
    // The inner run is bounded below the test's own timeout, so that a run that hangs still ends
    // its display (the test runner stops only this process, not what it started).
    const std::string command = std::string("timeout -k 5 200 env -u QV_KEYRING_INNER -u DBUS_SESSION_BUS_ADDRESS ") +
                                kFreshRunVariable + "=1 " + QV_SOURCE_DIR +
                                "/scripts/with-display dbus-run-session -- sh -c '" + inner + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in a fresh keyring failed (see its output above)";
    return false;
}

// Cancels the keyring's prompt on this display as a user would, with Escape on the first visible
// window, again every half second until `answered` is set (the call that the prompt held has
// returned): a window can show before its dialog takes keys, and a press that came too early is
// lost. False when no window showed within `seconds`.
inline bool cancelPromptsUntil(const std::atomic<bool>& answered, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool seen = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        const int status = std::system(
            "id=$(xdotool search --onlyvisible --name '' 2>/dev/null | head -n 1); [ -n \"$id\" ] || exit 1; "
            "timeout 5 xdotool windowfocus --sync $id key Escape 2>/dev/null; exit 0");
        seen = seen || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(seen ? 500 : 100));
    }
    return seen;
}

// Locks the default collection of the keyring this process runs in.
inline void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GList* collections = g_list_append(nullptr, collection);
    EXPECT_EQ(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr) << error->message;
}

}  // namespace quorvi::testing
