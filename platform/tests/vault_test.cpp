/*
 * Checks that the vault saves, reads and removes keyring items and words its failures the same way
 * on the keychain double and on the Secret Service keychain. The parameterised fixture builds one
 * vault over either backing, and the same tests run on both. Locked and fresh keyrings are
 * exercised only on the Secret Service, through helpers that decide whether a test runs and that
 * cancel the real prompts from a second thread. Failures a real keyring seldom gives are scripted
 * on the double, call by call. Every expected message is built from a lead, a reason and the
 * status in parentheses.
 */
#include "platform/profiles/Vault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "system/KeychainDouble.h"
#include "system/SecretServiceKeychain.h"
#include "system/tests/LockedKeyring.h"
#include "system/tests/RealKeyring.h"

namespace quorvi {
namespace {

using quorvi::testing::cancelPromptsUntil;
using quorvi::testing::insideFreshKeyringRun;
using quorvi::testing::insideOwnKeyringRun;
using quorvi::testing::KeyringAtStart;
using quorvi::testing::insidePrivateKeyring;
using quorvi::testing::lockDefaultCollection;
using quorvi::testing::uniqueAccount;

// These reasons match the Linux wording table word for word, so changing a reason there means
// changing it here too.
constexpr const char* kLocked = "The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when asked.";
constexpr const char* kDenied = "The keyring refused access to Quorvi VPN. Allow Quorvi VPN in your keyring's settings, then try again.";
constexpr const char* kNoService = "No keyring service is running. Start your desktop's keyring (for example GNOME Keyring), then try again.";
constexpr const char* kNotFound = "The keyring has no entry for it. Remove the profile and import it again.";

// Builds the expected read failure from the read lead, the reason and the status. For example,
// readMessage(-25300, kNotFound) ends in "import it again. (-25300)".
std::string readMessage(KeychainStatus status, const std::string& reason) {
    return "The saved profile could not be read from the keyring. " + reason + " (" + std::to_string(status) + ")";
}
std::string saveMessage(KeychainStatus status, const std::string& reason) {
    return "Could not securely save this profile to the keyring. " + reason + " (" + std::to_string(status) + ")";
}

enum class Backing { Double, SecretService };

// The vault's behaviour must be the same on the test double and on the real Secret Service,
// since the double stands in for the real one in every other test.
class VaultTest : public ::testing::TestWithParam<Backing> {
protected:
    void SetUp() override {
        if (GetParam() == Backing::Double) {
            keychain_ = std::make_unique<KeychainDouble>();
        } else {
            // A fatal failure in SetUp stops gtest from running the test body, so no Secret
            // Service test goes on when insidePrivateKeyring() is false.
            ASSERT_TRUE(insidePrivateKeyring());
            keychain_ = std::make_unique<SecretServiceKeychain>();
        }
        // The vault is built over the fixture's keychain. Members are destroyed in reverse order,
        // so vault_ goes before keychain_.
        vault_ = std::make_unique<Vault>(*keychain_);
    }

    std::unique_ptr<Keychain> keychain_;
    std::unique_ptr<Vault> vault_;
    // Each test object gets its own id from uniqueAccount; the missing-item and remove tests rely
    // on no item existing under it beforehand.
    std::string profileId_ = uniqueAccount("ID");
};

TEST_P(VaultTest, SaveCreatesTheItemAndSavingAgainOverwritesIt) {
    const std::string account = Vault::profileAccount(profileId_);
    ASSERT_TRUE(vault_->save(account, "client\nremote a.example 1194\n").ok());
    Result<std::string> first = vault_->read(account);
    ASSERT_TRUE(first.ok()) << first.failure().description;
    EXPECT_EQ(*first, "client\nremote a.example 1194\n");

    // A second save under the same account must replace the stored text rather than fail or add a
    // second item.
    ASSERT_TRUE(vault_->save(account, "client\nremote b.example 443\n").ok());
    EXPECT_EQ(*vault_->read(account), "client\nremote b.example 443\n");
}

TEST_P(VaultTest, ReadingAMissingItemFailsWithNotFound) {
    Result<std::string> missing = vault_->read(Vault::profileAccount(profileId_));
    ASSERT_FALSE(missing.ok());
    // On a missing item, the test expects status -25300 together with the not-found reason.
    EXPECT_EQ(missing.failure().description, readMessage(-25300, kNotFound));
}

TEST_P(VaultTest, RemoveDeletesTheItemAndSucceedsWhenThereIsNone) {
    const std::string account = Vault::credentialsAccount(profileId_);
    ASSERT_TRUE(vault_->save(account, R"({"username":"ann","password":"pw"})").ok());
    EXPECT_TRUE(vault_->remove(account).ok());
    EXPECT_EQ(vault_->read(account).failure().description, readMessage(-25300, kNotFound));
    // Removing again after the item is gone, and removing an account that was never saved, both
    // still succeed.
    EXPECT_TRUE(vault_->remove(account).ok());
    EXPECT_TRUE(vault_->remove(Vault::profileAccount(profileId_)).ok());
}

TEST_P(VaultTest, ProfileAndCredentialsOfOneProfileAreSeparateItems) {
    const std::string profile = Vault::profileAccount(profileId_);
    const std::string credentials = Vault::credentialsAccount(profileId_);
    EXPECT_EQ(profile, "profile-" + profileId_);
    EXPECT_EQ(credentials, "credentials-" + profileId_);

    ASSERT_TRUE(vault_->save(profile, "profile text").ok());
    ASSERT_TRUE(vault_->save(credentials, R"({"username":"ann","password":"pw"})").ok());
    // Removing the credentials item must leave the profile item of the same id untouched.
    ASSERT_TRUE(vault_->remove(credentials).ok());
    EXPECT_EQ(*vault_->read(profile), "profile text");
}

TEST_P(VaultTest, BytesComeBackUnchangedEvenWhenNotText) {
    const std::string account = Vault::profileAccount(profileId_);
    // The length-taking constructor keeps the bytes after the embedded NUL, and the string also
    // holds bytes that are not valid UTF-8.
    const std::string bytes("remote \xff\xfe\0\xc3\x28 caf\xc3\xa9\r\n\x80", 18);
    ASSERT_TRUE(vault_->save(account, bytes).ok());
    EXPECT_EQ(*vault_->read(account), bytes);
}

INSTANTIATE_TEST_SUITE_P(Keychains, VaultTest,
                         ::testing::Values(Backing::Double, Backing::SecretService),
                         [](const auto& info) {
                             // These names become part of each test's name, so a failure shows
                             // which backing it ran on.
                             return info.param == Backing::Double ? "Double" : "SecretService";
                         });

// A keyring that stays locked (its unlock prompt dismissed) is named as such, not as a number.
TEST(VaultLockedTest, ALockedKeyringIsNamedWithWhatToDo) {
    // When the helper returns false, the test ends at once without checking anything.
    if (!insideOwnKeyringRun("VaultLockedTest.*")) return;
    SecretServiceKeychain keychain;
    Vault vault(keychain);
    const std::string account = Vault::profileAccount("locked");
    ASSERT_TRUE(vault.save(account, "text").ok());
    // After the collection is locked, both a read and a save report the locked reason with status
    // -25308.
    lockDefaultCollection();
    EXPECT_EQ(vault.read(account).failure().description, readMessage(-25308, kLocked));
    EXPECT_EQ(vault.save(account, "new").failure().description, saveMessage(-25308, kLocked));
}

// A fresh home has no keyring: the first save makes the daemon ask for the new keyring's password
// through the real prompter, and a user who cancels it learns what happened and what to do.
TEST(VaultFreshKeyringTest, ACancelledKeyringPromptIsNamedWithWhatToDo) {
    if (!insideFreshKeyringRun("VaultFreshKeyringTest.ACancelledKeyringPrompt*", KeyringAtStart::none)) return;
    std::atomic<bool> answered = false;
    // The save below blocks until its prompt is answered, so a second thread cancels prompts until
    // `answered` is set, with 60 as its limit.
    std::thread user([&] { EXPECT_TRUE(cancelPromptsUntil(answered, 60)) << "the keyring's prompt never showed"; });
    SecretServiceKeychain keychain;
    Vault vault(keychain);
    const Result<void> saved = vault.save(Vault::profileAccount("fresh"), "text");
    // The thread is joined before any ASSERT can return early, because destroying a joinable
    // std::thread calls std::terminate.
    answered = true;
    user.join();
    ASSERT_FALSE(saved.ok());
    // A cancelled keyring creation is reported with status -25307 and the reason for having no
    // keyring to store into.
    EXPECT_EQ(saved.failure().description,
              saveMessage(-25307, "There is no keyring to keep it in: creating one was cancelled. Try again and "
                                  "choose a password for the new keyring when asked."));
}

// A locked keyring asks for its password through the real prompter; a user who cancels it learns
// that the keyring stayed locked and what to do.
TEST(VaultFreshKeyringTest, ACancelledUnlockIsNamedWithWhatToDo) {
    if (!insideFreshKeyringRun("VaultFreshKeyringTest.ACancelledUnlock*", KeyringAtStart::unlocked)) return;
    SecretServiceKeychain keychain;
    Vault vault(keychain);
    const std::string account = Vault::profileAccount("locked");
    // The save runs while the keyring is still unlocked, so only the later read meets the unlock
    // prompt.
    ASSERT_TRUE(vault.save(account, "text").ok());
    lockDefaultCollection();
    std::atomic<bool> answered = false;
    std::thread user([&] { EXPECT_TRUE(cancelPromptsUntil(answered, 60)) << "the keyring's unlock prompt never showed"; });
    const Result<std::string> read = vault.read(account);
    answered = true;
    user.join();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.failure().description, readMessage(-25308, kLocked));
}

// Failures a real keychain rarely gives, scripted on the double.
class VaultFailureTest : public ::testing::Test {
protected:
    KeychainDouble keychain_;
    // Members are initialised in declaration order, so keychain_ already exists when the vault is
    // built on it.
    Vault vault_{keychain_};
    std::string profile_ = Vault::profileAccount("6F1C2A7E-0B4D-4E8A-9C3F-2D5B7A1E9F40");
    std::string credentials_ = Vault::credentialsAccount("6F1C2A7E-0B4D-4E8A-9C3F-2D5B7A1E9F40");
};

TEST_F(VaultFailureTest, SaveStoresTheItemUnderTheApplicationsService) {
    ASSERT_TRUE(vault_.save(profile_, "first").ok());
    ASSERT_TRUE(vault_.save(profile_, "second").ok());
    // The double is read directly under the service name, which is the same string as
    // kApplicationId. Two saves must leave exactly one item.
    EXPECT_EQ(keychain_.item("com.quorvi.vpn", profile_), "second");
    EXPECT_EQ(keychain_.itemCount(), 1u);
}

TEST_F(VaultFailureTest, FailedAddAfterAMissingItemReportsTheAddsStatus) {
    // No item exists yet, so the save reaches Add, and it is that call's status which ends up in
    // the message.
    keychain_.fail(KeychainDouble::Call::Add, -25308);
    Result<void> saved = vault_.save(profile_, "text");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure().description, saveMessage(-25308, kLocked));
    EXPECT_EQ(keychain_.itemCount(), 0u);
}

TEST_F(VaultFailureTest, FailedUpdateIsReportedWithoutTryingToAdd) {
    // Only Update is made to fail; itemCount staying 0 shows that the save did not fall back to
    // Add.
    keychain_.fail(KeychainDouble::Call::Update, -25293);
    Result<void> saved = vault_.save(profile_, "text");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure().description, saveMessage(-25293, kDenied));
    EXPECT_EQ(keychain_.itemCount(), 0u);
}

TEST_F(VaultFailureTest, FailedCredentialsSaveSpeaksOfAProfile) {
    // The failure is scoped to the credentials account, and the lead still speaks of a profile.
    // The later profile save shows the profile account is not affected.
    keychain_.fail(KeychainDouble::Call::Add, -25291, credentials_);
    Result<void> saved = vault_.save(credentials_, R"({"username":"ann","password":"pw"})");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.failure().description, saveMessage(-25291, kNoService));
    EXPECT_TRUE(vault_.save(profile_, "text").ok());
}

// Each failure says what happened and what to do first; the status only follows, for the logs.
TEST_F(VaultFailureTest, ReadFailuresSayWhatHappenedBeforeTheStatusIncludingSuccessWithoutData) {
    ASSERT_TRUE(vault_.save(profile_, "text").ok());
    // -128 maps to the same locked reason as -25308, any unlisted status such as -2070 gets the
    // general reason, and a status of 0 with no data is still a failed read.
    const std::pair<KeychainStatus, std::string> cases[] = {
        {-25308, kLocked},
        {-128, kLocked},
        {-25293, kDenied},
        {-25291, kNoService},
        {-2070, "The keyring reported an error. Check that it runs and is unlocked, then try again."},
        {0, "The keyring returned no data for it. Remove the profile and import it again."},
    };
    for (const auto& [status, reason] : cases) {
        // Each case arms the CopyMatching failure again before its read.
        keychain_.fail(KeychainDouble::Call::CopyMatching, status);
        Result<std::string> read = vault_.read(profile_);
        ASSERT_FALSE(read.ok()) << status;
        EXPECT_EQ(read.failure().description, readMessage(status, reason));
    }
}

TEST_F(VaultFailureTest, FailedRemoveKeepsTheItemAndReportsTheStatus) {
    ASSERT_TRUE(vault_.save(profile_, "text").ok());
    keychain_.fail(KeychainDouble::Call::Remove, -25291);
    Result<void> removed = vault_.remove(profile_);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.failure().description, std::string("Could not remove the keyring entry. ") + kNoService + " (-25291)");
    // The double still holds the text, so a failed remove leaves the item in place.
    EXPECT_EQ(keychain_.item("com.quorvi.vpn", profile_), "text");
}

}  // namespace
}  // namespace quorvi
