// Tests that meet a locked keyring. Locking the shared test keyring would lock out the tests
// running beside them, so such a test runs its own executable again, filtered to itself, inside
// a keyring of its own (a second scripts/with-keyring, without a display, so the unlock prompt
// the service tries is dismissed at once) and locks that one.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
