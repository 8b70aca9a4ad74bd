/*
 * Tests SecretServiceKeychain, which stores bytes per service and account through libsecret and
 * answers with keychain status codes. Each fixture test requires a private keyring and uses a
 * fresh account, so items from other tests do not collide with its own. The read helper checks
 * copyMatching's status and returns whatever data it filled in. Separate tests check a session bus
 * that cannot be reached, run in a new process, and a locked default collection.
 */
#include "system/SecretServiceKeychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "system/tests/LockedKeyring.h"
#include "system/tests/RealKeyring.h"

namespace quorvi {
namespace {

using quorvi::testing::insideOwnKeyringRun;
using quorvi::testing::insidePrivateKeyring;
using quorvi::testing::lockDefaultCollection;
using quorvi::testing::uniqueAccount;

constexpr const char* kService = "com.quorvi.vpn";
constexpr const char* kOtherService = "com.example.other";

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(insidePrivateKeyring()); }

    // A query for the test's own account; only the service changes between tests.
    KeychainQuery query(const char* service = kService) { return {service, account_}; }

    // Returns the data whatever the status, so a read that expects not found can also check that
    // nothing was filled in.
    std::optional<std::string> read(const KeychainQuery& query, KeychainStatus expected = kKeychainSuccess) {
        std::optional<std::string> data;
        EXPECT_EQ(keychain_.copyMatching(query, data), expected);
        return data;
    }

    SecretServiceKeychain keychain_;
    std::string account_ = uniqueAccount("keychain");
};

TEST_F(SecretServiceKeychainTest, UpdateOfAMissingItemAnswersNotFoundAndCreatesNothing) {
    // update does not create an item: it answers not found, and the read confirms nothing was
    // stored.
    EXPECT_EQ(keychain_.update(query(), "data"), kKeychainItemNotFound);
    EXPECT_EQ(read(query(), kKeychainItemNotFound), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, UpdateReplacesTheDataOfTheItem) {
    ASSERT_EQ(keychain_.add(query(), "first"), kKeychainSuccess);
    EXPECT_EQ(keychain_.update(query(), "second"), kKeychainSuccess);
    EXPECT_EQ(read(query()), "second");
}

TEST_F(SecretServiceKeychainTest, AddOfAnExistingItemAnswersDuplicateAndKeepsTheData) {
    ASSERT_EQ(keychain_.add(query(), "first"), kKeychainSuccess);
    // A duplicate add leaves the first data in place.
    EXPECT_EQ(keychain_.add(query(), "second"), kKeychainDuplicateItem);
    EXPECT_EQ(read(query()), "first");
}

TEST_F(SecretServiceKeychainTest, RemoveDeletesTheItemAndThenFindsNothing) {
    ASSERT_EQ(keychain_.add(query(), "data"), kKeychainSuccess);
    EXPECT_EQ(keychain_.remove(query()), kKeychainSuccess);
    // Removing the same item a second time answers not found.
    EXPECT_EQ(keychain_.remove(query()), kKeychainItemNotFound);
    EXPECT_EQ(read(query(), kKeychainItemNotFound), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, ItemsOfAnotherServiceAreNotSeen) {
    // This item differs from ours only in its service, so every call below shows that service is
    // part of each lookup.
    ASSERT_EQ(keychain_.add(query(kOtherService), "other"), kKeychainSuccess);

    EXPECT_EQ(read(query(), kKeychainItemNotFound), std::nullopt);
    EXPECT_EQ(keychain_.update(query(), "ours"), kKeychainItemNotFound);
    EXPECT_EQ(keychain_.remove(query()), kKeychainItemNotFound);
    ASSERT_EQ(keychain_.add(query(), "ours"), kKeychainSuccess);

    EXPECT_EQ(read(query()), "ours");
    EXPECT_EQ(read(query(kOtherService)), "other");
}

std::string everyByteValue() {
    std::string bytes;
    // Puts all 256 byte values once each into the string, from 255 down to 0.
    for (int value = 255; value >= 0; --value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

struct Payload {
    const char* name;
    std::string bytes;
};

// Prints only the payload's name, so gtest messages never dump the payload bytes, such as the 1
// MiB block.
void PrintTo(const Payload& payload, std::ostream* out) {
    *out << payload.name;
}

// Payloads that each check that data comes back as raw bytes: empty data, embedded NULs, every
// byte value, a 1 MiB block and the named invalid-text case.
const Payload kPayloads[] = {
    {"Empty", ""},
    {"InvalidUtf8", std::string("\xff\xfe\xc3\x28 \xed\xa0\x80 \xf8\x88\x80\x80\x80", 15)},
    {"EmbeddedNuls", std::string("\0head\0\0tail\0", 12)},
    {"EveryByteValue", everyByteValue()},
    {"LargeProfile", std::string(1 << 20, '\x9c')},
};

class SecretServiceKeychainBytesTest : public SecretServiceKeychainTest,
                                       public ::testing::WithParamInterface<Payload> {};

TEST_P(SecretServiceKeychainBytesTest, DataComesBackUnchangedAfterAddAndUpdate) {
    const std::string& bytes = GetParam().bytes;
    ASSERT_EQ(keychain_.add(query(), bytes), kKeychainSuccess);
    EXPECT_EQ(read(query()), bytes);

    // Changing the data to something else first makes the next update a real change, so the check
    // shows that update writes the payload.
    ASSERT_EQ(keychain_.update(query(), "placeholder"), kKeychainSuccess);
    ASSERT_EQ(keychain_.update(query(), bytes), kKeychainSuccess);
    EXPECT_EQ(read(query()), bytes);
}

// The name generator makes each payload's name the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Payloads, SecretServiceKeychainBytesTest, ::testing::ValuesIn(kPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

// D-Bus cannot carry such names; the keychain must refuse them instead of aborting in libsecret.
TEST_F(SecretServiceKeychainTest, NamesThatAreNotValidTextAnswerParamError) {
    // The explicit lengths keep the bytes after an embedded NUL. Each query has a bad account or
    // service, and all four calls must answer kKeychainParam.
    const KeychainQuery badQueries[] = {
        {kService, std::string("profile-\xff\xfe", 10)},
        {kService, std::string("profile-\0id", 11)},
        {std::string("com.quorvi\xc3", 11), account_},
    };
    for (const KeychainQuery& bad : badQueries) {
        std::optional<std::string> data;
        EXPECT_EQ(keychain_.add(bad, "data"), kKeychainParam);
        EXPECT_EQ(keychain_.update(bad, "data"), kKeychainParam);
        EXPECT_EQ(keychain_.copyMatching(bad, data), kKeychainParam);
        EXPECT_EQ(keychain_.remove(bad), kKeychainParam);
    }
}

// Every call of the keychain, on a session bus that cannot be reached.
void reportStatusesWithoutBus() {
    // Points the session bus at a path that does not exist, so any new connection fails. This runs
    // only in the child process, so other tests keep their bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvi-test-bus", 1);
    SecretServiceKeychain keychain;
    std::optional<std::string> data;
    const KeychainQuery query{kService, "profile-unreachable"};
    std::fprintf(stderr, "update %d\n", keychain.update(query, "data"));
    std::fprintf(stderr, "add %d\n", keychain.add(query, "data"));
    std::fprintf(stderr, "copyMatching %d\n", keychain.copyMatching(query, data));
    std::fprintf(stderr, "remove %d\n", keychain.remove(query));
    // Exits with code 0 after printing one line per call, so the parent's check compares the
    // printed statuses with the expected text.
    std::exit(0);
}

// Runs in a fresh process so that no connection cached by earlier tests hides the missing bus.
TEST(SecretServiceKeychainDeathTest, UnreachableSessionBusAnswersNotAvailable) {
    // The threadsafe style starts the child afresh instead of forking this process, so it has no
    // connection cached by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reportStatusesWithoutBus(), ::testing::ExitedWithCode(0),
                "update -25291\nadd -25291\ncopyMatching -25291\nremove -25291\n");
}

// Every call answers at once instead of waiting on a prompt nobody can see.
TEST(SecretServiceKeychainLockedTest, LockedCollectionAnswersInteractionNotAllowed) {
    // Does its work only when insideOwnKeyringRun holds for this suite's filter and otherwise
    // returns without checks. This matters because the test locks the default collection.
    if (!insideOwnKeyringRun("SecretServiceKeychainLockedTest.*")) return;
    SecretServiceKeychain keychain;
    const KeychainQuery stored{kService, "profile-locked"};
    ASSERT_EQ(keychain.add(stored, "text"), kKeychainSuccess);
    // After locking, every call must answer kKeychainInteractionNotAllowed, even adding a new
    // item, and the read must leave data empty.
    lockDefaultCollection();

    std::optional<std::string> data;
    EXPECT_EQ(keychain.copyMatching(stored, data), kKeychainInteractionNotAllowed);
    EXPECT_EQ(data, std::nullopt);
    EXPECT_EQ(keychain.update(stored, "new"), kKeychainInteractionNotAllowed);
    EXPECT_EQ(keychain.remove(stored), kKeychainInteractionNotAllowed);
    EXPECT_EQ(keychain.add({kService, "profile-new"}, "text"), kKeychainInteractionNotAllowed);
}

}  // namespace
}  // namespace quorvi
