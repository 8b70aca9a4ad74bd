/*
 * Exercises ProfileStore against a private temporary data folder and a keychain double. Each test
 * builds stores through the fixture, stages a chosen .ovpn file with stageImport, commits the
 * returned token with commitImport, then checks the settings JSON on disk, its permissions and the
 * keychain items. SetUp points XDG_DATA_HOME at the temporary folder, so every store made within
 * one test reads and writes the same profiles.json and meets the same writer lock. Saves are made
 * to fail by lowering the process's file size limit, which lets tests check that failed commits,
 * renames and removals leave memory, file and keychain as they were.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/profiles/ProfileStore.h"
#include "platform/records/JSONCoding.h"
#include "system/KeychainDouble.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Service under which the store's keychain items are looked up; the accounts the tests use are
// "profile-" or "credentials-" followed by a profile id.
const std::string kService = "com.quorvi.vpn";

// A profile that passes validation and evaluation; the host makes its fingerprint.
std::string profileText(const std::string& host) {
    // The text carries no remote-cert-tls line, so the validator appends its suffix and the stored
    // text is this plus that suffix, which later tests compare against.
    return "client\ndev tun\nremote " + host +
           " 1194\npeer-fingerprint 5E:0D:3A:7C:12:AB:34:CD:56:EF:78:90:12:34:56:78:9A:BC:DE:F0:12:34:56:78:9A:BC:DE:F0:12:34:56:78\n";
}

// Reads raw bytes with no newline translation; a file that cannot be opened yields an empty string
// rather than a test failure.
std::string readAll(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Creating the parent folders first lets tests place a settings file, or a chosen profile, before
// any store has made those folders.
void writeAll(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Masking with 07777 keeps only permission, setuid, setgid and sticky bits, so file type bits do
// not disturb comparisons with 0700 or 0600; a failed stat is recorded and the zeroed struct
// yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Fixture giving each test its own data home, its own keychain double and helpers to stage, import
// and inspect what a store wrote.
class ProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvi-store-XXXXXX").string();
        // mkdtemp rewrites the trailing six characters of the buffer in place, so after it
        // succeeds pattern holds the path of the folder it created.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The data home lies two levels below root and is not created here, so any store must make
        // the missing folders itself, as the first test checks.
        dataHome = root / "data" / "home";
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        // The limits in force before any test change are saved so unblockSaves can restore them
        // after blockSaves lowered the soft limit.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &fileSizeLimit), 0);
    }
    // Restoring the limit here keeps a test that ends while saves are blocked from making file
    // writes fail in later tests of the same process.
    void TearDown() override {
        unblockSaves();
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }

    // These paths follow where the store keeps its settings; tests compare store.url() with
    // settingsFile() and inspect both paths directly.
    fs::path settingsFolder() const { return dataHome / "Quorvi VPN"; }
    fs::path settingsFile() const { return settingsFolder() / "profiles.json"; }
    // A file size limit of zero makes every write of content fail with EFBIG (its signal is
    // ignored), root's included; the temporary file is then removed and the old file stays.
    void blockSaves() const {
        ::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops to zero while the hard limit stays as it was, so unblockSaves
        // can raise the soft limit back without privileges.
        const rlimit none{0, fileSizeLimit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    void unblockSaves() const { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileSizeLimit), 0); }

    // Each call creates a fresh store over the same settings file and keychain double, which is
    // how tests reread what an earlier store saved or try a second writer.
    ProfileStore makeStore() {
        auto store = ProfileStore::create(keychain);
        EXPECT_TRUE(store.ok()) << store.failure().description;
        return std::move(store).value();
    }

    // Stands for a file the user picked: it lives under root/chosen, outside the settings folder,
    // and its name decides both the extension check and the proposed profile name.
    fs::path chosenFile(const std::string& name, const std::string& content) const {
        const fs::path file = root / "chosen" / name;
        writeAll(file, content);
        return file;
    }

    // Returns the review object stageImport produced, whose token, profile and duplicateId fields
    // tests read; a failure is recorded and an empty json returned instead.
    json stage(ProfileStore& store, const std::string& host, const std::string& fileName = "Office.ovpn") {
        auto review = store.stageImport(chosenFile(fileName, profileText(host)));
        EXPECT_TRUE(review.ok()) << review.failure().description;
        return review.ok() ? *review : json();
    }

    // Stages and commits with no id to replace, so it succeeds only for a host not yet imported;
    // the commit also writes the settings file, which is why tests can read that file right after
    // it.
    VPNProfile import(ProfileStore& store, const std::string& host, const std::string& name) {
        const json review = stage(store, host);
        auto committed = store.commitImport(review.value("token", ""), name, std::nullopt);
        EXPECT_TRUE(committed.ok()) << committed.failure().description;
        return committed.ok() ? *committed : VPNProfile{};
    }

    // nullopt means the double holds no item for that account under kService.
    std::optional<std::string> keychainItem(const std::string& account) const { return keychain.item(kService, account); }

    // Sorted so the comparison with an expected list does not depend on directory iteration order.
    static std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Keeps the store's own order, so tests can see where a replaced profile ended up.
    std::vector<std::string> namesIn(const ProfileStore& store) const {
        std::vector<std::string> names;
        for (const auto& profile : store.profiles()) names.push_back(profile.name);
        return names;
    }

    fs::path root;
    fs::path dataHome;
    // Limits as found in SetUp; unblockSaves sets them again.
    rlimit fileSizeLimit{};
    // Shared by every store a test makes, so items written through one store are visible to the
    // next one and to direct checks.
    KeychainDouble keychain;
};

TEST_F(ProfileStoreTest, WithoutASettingsFileStartsWithDefaultsAndWritesNothing) {
    ProfileStore store = makeStore();
    // With no file, creation succeeds with no profiles and default preferences, and store.url()
    // still names the file that does not exist yet.
    EXPECT_TRUE(store.profiles().empty());
    EXPECT_EQ(store.preferences(), Preferences{});
    EXPECT_EQ(store.preferences().appearance, "light");
    EXPECT_FALSE(store.preferences().connectionAnimation.has_value());
    EXPECT_EQ(store.url(), settingsFile());
    EXPECT_FALSE(fs::exists(settingsFile()));
    // Every folder the store made is private, the missing data folders above it included.
    for (const fs::path& folder : {root / "data", dataHome, settingsFolder()}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
}

TEST_F(ProfileStoreTest, SaveWritesCompactOwnerOnlyJSONThatTheNextStoreReads) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    // Setting the optional animation makes it appear in the saved preferences; when it is unset
    // the key is left out, as the next test's expected JSON shows.
    store.preferences().connectionAnimation = "off";
    ASSERT_TRUE(store.save().ok());

    EXPECT_EQ(modeOf(settingsFile()), 0600u);
    // The lock file sits beside the settings file and stays after the save, and nothing else, such
    // as a temporary file, is left in the folder.
    EXPECT_EQ(filesIn(settingsFolder()), (std::vector<std::string>{"profiles.json", "profiles.json.lock"}));
    const std::string content = readAll(settingsFile());
    // No newline anywhere shows the JSON is written compactly, not pretty-printed.
    EXPECT_EQ(content.find('\n'), std::string::npos);
    auto expectedProfiles = toJSONObject(std::vector<VPNProfile>{office});
    ASSERT_TRUE(expectedProfiles.ok());
    EXPECT_EQ(json::parse(content), (json{{"profiles", *expectedProfiles},
                                          {"preferences", json::parse(R"({"appearance":"light","launchAtLogin":false,
                                              "reconnect":true,"showMenuBar":true,"connectionAnimation":"off"})")}}));

    // A new store reading the file must give equal profiles and preferences, so every field
    // written is also read back.
    ProfileStore reread = makeStore();
    EXPECT_EQ(reread.profiles(), store.profiles());
    EXPECT_EQ(reread.preferences(), store.preferences());
}

TEST_F(ProfileStoreTest, SaveReplacesTheFileAndDropsUnknownKeys) {
    writeAll(settingsFile(), R"({"profiles":[],"preferences":{"appearance":"sepia","launchAtLogin":true,
        "reconnect":false,"showMenuBar":false,"future":1},"version":2})");
    ::chmod(settingsFile().c_str(), 0644);
    ProfileStore store = makeStore();
    EXPECT_EQ(store.preferences().appearance, "sepia");
    EXPECT_TRUE(store.preferences().launchAtLogin);

    // The rewritten file keeps the values read from the old one but only known keys: future and
    // version are dropped.
    ASSERT_TRUE(store.save().ok());
    EXPECT_EQ(json::parse(readAll(settingsFile())),
              json::parse(R"({"profiles":[],"preferences":{"appearance":"sepia","launchAtLogin":true,
                  "reconnect":false,"showMenuBar":false}})"));
    EXPECT_EQ(modeOf(settingsFile()), 0600u);
}

// Each store writes the whole list it holds, so only the store that took the settings file's
// writer lock when it read the file may write it; any other (in the application, another launch
// or the harness) reads it but refuses every change rather than drop the first one's.
TEST_F(ProfileStoreTest, OnlyTheStoreHoldingTheWriterLockSaves) {
    // Held in an optional so reset() can destroy it mid-test, which is what releases its writer
    // lock.
    std::optional<ProfileStore> first(makeStore());
    import(*first, "vpn.example.test", "Office");
    const std::string fileBefore = readAll(settingsFile());

    // Created while first still holds the lock: creation succeeds and it reads first's saved
    // profile, but its changes are refused.
    ProfileStore second = makeStore();
    EXPECT_EQ(namesIn(second), std::vector<std::string>{"Office"});
    const auto refused = second.rename(second.profiles().front().id, "Home");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().description,
              "Another Quorvi VPN is running with these settings, so changes made here cannot be saved. Quit this one "
              "and use the other.");
    // The refused rename leaves both the in-memory name and the file's bytes unchanged.
    EXPECT_EQ(namesIn(second), std::vector<std::string>{"Office"});
    EXPECT_EQ(readAll(settingsFile()), fileBefore);

    // Destroying first releases the lock, so the next store created takes it and may save.
    first.reset();
    ProfileStore third = makeStore();
    ASSERT_TRUE(third.rename(third.profiles().front().id, "Home").ok());
    EXPECT_EQ(namesIn(makeStore()), std::vector<std::string>{"Home"});
}

TEST_F(ProfileStoreTest, SettingsFileThatCannotBeReadOrDecodedFailsCreationAndIsKept) {
    const std::string profile = R"({"id":"A","name":"n","host":"h","port":"1194","protocol":"udp",
        "requiresCredentials":false,"requiresKeyPassword":false,"challenge":"","scope":"s","createdAt":1})";
    const std::string preferences = R"({"appearance":"light","launchAtLogin":false,"reconnect":true,"showMenuBar":true})";
    // Each case is empty, unparsable, of the wrong shape, missing profiles or preferences, or
    // holds a profile that lacks a fingerprint field.
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        R"({"profiles":[]})",
        R"({"preferences":)" + preferences + "}",
        R"({"profiles":[)" + profile + R"(],"preferences":)" + preferences + "}",  // no fingerprint
        R"({"profiles":{},"preferences":)" + preferences + "}",
    };
    for (const auto& content : cases) {
        writeAll(settingsFile(), content);
        // Creating twice shows a failed creation neither deletes nor rewrites the file, so a
        // second attempt fails the same way instead of finding defaults.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto store = ProfileStore::create(keychain);
            ASSERT_FALSE(store.ok()) << content;
            EXPECT_EQ(store.failure().domain, kJSONErrorDomain) << content;
        }
        EXPECT_EQ(readAll(settingsFile()), content);
    }

    fs::remove(settingsFile());
    // A folder in place of the file makes reading fail with EISDIR, passed through as a POSIX
    // failure, and the folder and its content are left alone.
    fs::create_directories(settingsFile() / "kept");
    auto store = ProfileStore::create(keychain);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.failure(), posixFailure(EISDIR));
    EXPECT_TRUE(fs::exists(settingsFile() / "kept"));
}

TEST_F(ProfileStoreTest, SettingsFolderInTheWayFailsCreationWithTheSystemsError) {
    // A plain file where the settings folder should be makes folder creation fail, and the
    // system's ENOTDIR reaches the caller unchanged.
    writeAll(settingsFolder(), "a file, not a folder");
    auto store = ProfileStore::create(keychain);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.failure(), posixFailure(ENOTDIR));
}

TEST_F(ProfileStoreTest, StageImportChecksTheFileBeforeValidating) {
    ProfileStore store = makeStore();
    // Appends a comment line so the result is exactly size bytes: "# ", then size minus the
    // current length minus 1 x's, then a newline. A 100-byte text padded to 1,048,576 gets
    // 1,048,473 x's.
    auto padded = [](std::string text, std::size_t size) {
        text += "# ";
        text += std::string(size - text.size() - 1, 'x') + "\n";
        return text;
    };
    struct Case {
        std::string fileName;
        std::string content;
        std::string message;  // empty: staged
    };
    // Extensions match case-insensitively and only as the last one; a file of exactly 1,048,576
    // bytes passes and one byte more is refused; the TAP case shows the validator runs only once
    // the file checks pass.
    const std::vector<Case> cases = {
        {"Office.ovpn", profileText("a.example.test"), ""},
        {"Office.OVPN", profileText("a.example.test"), ""},
        {"Office.oVpN", profileText("a.example.test"), ""},
        {"Office.ovpn.txt", profileText("a.example.test"), "Choose an .ovpn profile."},
        {"Office", profileText("a.example.test"), "Choose an .ovpn profile."},
        {"Office.conf", profileText("a.example.test"), "Choose an .ovpn profile."},
        {"Exact.ovpn", padded(profileText("a.example.test"), 1'048'576), ""},
        {"Over.ovpn", padded(profileText("a.example.test"), 1'048'577), "Choose an .ovpn file smaller than 1 MB."},
        {"Tap.ovpn", profileText("a.example.test") + "dev tap\n",
         "Only routed TUN profiles are supported. TAP profiles cannot use this VPN extension."},
    };
    for (const auto& c : cases) {
        auto review = store.stageImport(chosenFile(c.fileName, c.content));
        if (c.message.empty()) {
            EXPECT_TRUE(review.ok()) << c.fileName << ": " << review.failure().description;
        } else {
            ASSERT_FALSE(review.ok()) << c.fileName;
            EXPECT_EQ(review.failure().description, c.message) << c.fileName;
        }
    }

    // The missing file's open error is passed through as ENOENT rather than turned into the
    // extension message.
    auto missing = store.stageImport(root / "chosen" / "Missing.ovpn");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure(), posixFailure(ENOENT));
}

// Whatever the chosen name leads to is opened once, without waiting, and read only when it is a
// regular file: a device would be read forever, a pipe without a writer would block the thread.
TEST_F(ProfileStoreTest, StageImportReadsOnlyRegularFiles) {
    ProfileStore store = makeStore();
    const fs::path chosen = root / "chosen";
    const fs::path profile = chosenFile("Office.ovpn", profileText("a.example.test"));
    // A symlink to a character device, a FIFO and a folder, each with the .ovpn extension, so only
    // the file type can refuse them.
    fs::create_symlink("/dev/zero", chosen / "zero.ovpn");
    ASSERT_EQ(::mkfifo((chosen / "pipe.ovpn").c_str(), 0600), 0);
    fs::create_directories(chosen / "folder.ovpn");
    // A symlink to a regular profile is followed, and the proposed name comes from the link's own
    // name without its extension.
    fs::create_symlink(profile, chosen / "link.ovpn");

    for (const char* name : {"zero.ovpn", "pipe.ovpn", "folder.ovpn"}) {
        auto review = store.stageImport(chosen / name);
        ASSERT_FALSE(review.ok()) << name;
        EXPECT_EQ(review.failure().description, "Choose an .ovpn profile.") << name;
    }
    auto linked = store.stageImport(chosen / "link.ovpn");
    ASSERT_TRUE(linked.ok()) << linked.failure().description;
    EXPECT_EQ((*linked)["profile"]["name"], "link");
}

TEST_F(ProfileStoreTest, ReviewCarriesTokenProfileAndDuplicate) {
    ProfileStore store = makeStore();
    // A name with several dots: only the final .ovpn is removed, giving my.office.vpn as the
    // proposed name.
    const json first = stage(store, "vpn.example.test", "my.office.vpn.ovpn");
    // The token has the form of a version 4 UUID in upper-case hex.
    EXPECT_TRUE(std::regex_match(first["token"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_TRUE(first["duplicateId"].is_null());
    EXPECT_EQ(first["profile"].size(), 11u);
    EXPECT_EQ(first["profile"]["name"], "my.office.vpn");
    EXPECT_EQ(first["profile"]["host"], "vpn.example.test");

    auto stored = store.commitImport(first["token"], "Office", std::nullopt);
    ASSERT_TRUE(stored.ok());
    // The committed profile keeps the id shown in the review, so the review's profile is what gets
    // stored.
    EXPECT_EQ(stored->id, first["profile"]["id"]);

    const json second = stage(store, "vpn.example.test");
    // Staging the same host again reports the existing profile's id as duplicateId, while the new
    // review still gets its own profile id and token.
    EXPECT_EQ(second["duplicateId"], stored->id);
    EXPECT_NE(second["profile"]["id"], stored->id);
    EXPECT_NE(second["token"], first["token"]);
}

TEST_F(ProfileStoreTest, OnlyTheLatestSuccessfulStagingIsPending) {
    ProfileStore store = makeStore();
    const json a = stage(store, "a.example.test");
    const json b = stage(store, "b.example.test");
    // Staging b replaced a's pending import, so a's token is no longer accepted.
    auto expired = store.commitImport(a["token"], "A", std::nullopt);
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.failure().description, "Choose the profile again; this import has expired.");

    // A refused file leaves the pending import as it was.
    ASSERT_FALSE(store.stageImport(chosenFile("Bad.ovpn", "dev tap\n")).ok());
    ASSERT_TRUE(store.commitImport(b["token"], "B", std::nullopt).ok());
    // Used once, gone.
    EXPECT_FALSE(store.commitImport(b["token"], "B", std::nullopt).ok());

    const json c = stage(store, "c.example.test");
    // Cancelling twice, or with a token the store never gave out, is not an error.
    store.cancelImport(c["token"]);
    store.cancelImport(c["token"]);
    store.cancelImport("unknown");
    EXPECT_EQ(store.commitImport(c["token"], "C", std::nullopt).failure().description,
              "Choose the profile again; this import has expired.");
    EXPECT_EQ(namesIn(store), std::vector<std::string>{"B"});
}

TEST_F(ProfileStoreTest, CommitTrimsAndCountsTheNameByUserPerceivedCharacters) {
    std::string eightyEmoji;
    // Each thumbs-up with skin tone is two code points and eight bytes but one user-perceived
    // character, so eighty of them reach the limit exactly.
    for (int i = 0; i < 80; ++i) eightyEmoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, skin tone
    const std::string nameError = "Enter a profile name between 1 and 80 characters.";
    struct Case {
        std::string name;
        std::string stored;  // empty: refused
    };
    // Trimming removes ASCII whitespace and line breaks as well as Unicode ones from both ends,
    // and only then are characters counted: 80 two-code-point emoji pass while 81 fail, as do 81
    // ASCII letters and names left empty.
    const std::vector<Case> cases = {
        {"   ", ""},
        {"\n\t\xE2\x80\xA8", ""},
        {eightyEmoji + "\xF0\x9F\x91\x8D", ""},
        {std::string(81, 'x'), ""},
        {" \t Office \r\n\xE3\x80\x80", "Office"},
        {"\xC2\x85" + eightyEmoji + "\n", eightyEmoji},
        {std::string(80, 'x'), std::string(80, 'x')},
    };
    ProfileStore store = makeStore();
    // Each case stages a new host so no stage turns into a duplicate of a profile committed
    // earlier.
    int host = 0;
    for (const auto& c : cases) {
        const json review = stage(store, "host" + std::to_string(++host) + ".example.test");
        auto committed = store.commitImport(review["token"], c.name, std::nullopt);
        if (c.stored.empty()) {
            ASSERT_FALSE(committed.ok());
            EXPECT_EQ(committed.failure().description, nameError);
            // The token survives a refused name.
            EXPECT_TRUE(store.commitImport(review["token"], "Kept", std::nullopt).ok());
        } else {
            ASSERT_TRUE(committed.ok()) << c.name;
            EXPECT_EQ(committed->name, c.stored);
            EXPECT_EQ(store.profiles().back().name, c.stored);
        }
    }

    // The token is checked before the name.
    EXPECT_EQ(store.commitImport("expired", "", std::nullopt).failure().description,
              "Choose the profile again; this import has expired.");
}

TEST_F(ProfileStoreTest, DuplicatesAreRefusedAndReplacementKeepsTheIdAndMovesToTheEnd) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    import(store, "other.example.test", "Other");
    // A credentials item added by hand shows that replacement leaves it in place.
    ASSERT_TRUE(keychain.add({kService, "credentials-" + office.id}, R"({"username":"u","password":"p"})") == 0);

    const json review = stage(store, "vpn.example.test");
    ASSERT_EQ(review["duplicateId"], office.id);
    EXPECT_EQ(store.commitImport(review["token"], "Again", std::nullopt).failure().description,
              "This profile is already imported.");
    // Both an unknown id and the id of a different existing profile are refused while the review
    // names another duplicate.
    for (const std::string& wrongId : {std::string("unknown"), store.profiles()[1].id}) {
        EXPECT_EQ(store.commitImport(review["token"], "Again", wrongId).failure().description,
                  "The existing profile has changed. Import it again.");
    }

    auto replaced = store.commitImport(review["token"], "Office (new)", office.id);
    ASSERT_TRUE(replaced.ok()) << replaced.failure().description;
    EXPECT_EQ(replaced->id, office.id);
    // createdAt comes from the new review rather than being kept from the replaced record, though
    // the id is kept.
    EXPECT_EQ(replaced->createdAt, review["profile"]["createdAt"].get<double>());
    EXPECT_EQ(namesIn(store), (std::vector<std::string>{"Other", "Office (new)"}));
    // The stored text is overwritten with the new text, the validator's suffix included.
    EXPECT_EQ(keychainItem("profile-" + office.id), profileText("vpn.example.test") + "\nremote-cert-tls server\n");
    EXPECT_TRUE(keychainItem("credentials-" + office.id).has_value());
    EXPECT_EQ(makeStore().profiles(), store.profiles());
}

TEST_F(ProfileStoreTest, FailedCommitsUndoTheirStepsAndKeepTheImportPending) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    const std::string fileBefore = readAll(settingsFile());
    const json review = stage(store, "new.example.test");
    const std::string newAccount = "profile-" + review["profile"]["id"].get<std::string>();

    // Makes the double's add fail with this status until clearFailures below; the store turns the
    // status into the message shown, with the code at its end.
    keychain.fail(KeychainDouble::Call::Add, -25308);
    auto refused = store.commitImport(review["token"], "New", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().description, "Could not securely save this profile to the keyring. The keyring is locked and its unlock was cancelled. Try again and unlock the keyring when asked. (-25308)");
    keychain.clearFailures();

    // With the keychain working but saves blocked, the commit gets as far as the save, so the new
    // keychain item must be removed again and the profile dropped from memory.
    blockSaves();
    auto unsaved = store.commitImport(review["token"], "New", std::nullopt);
    ASSERT_FALSE(unsaved.ok());
    EXPECT_EQ(unsaved.failure(), posixFailure(EFBIG));
    EXPECT_EQ(namesIn(store), std::vector<std::string>{"Office"});
    EXPECT_FALSE(keychainItem(newAccount).has_value());
    EXPECT_EQ(readAll(settingsFile()), fileBefore);

    // A replacement whose save fails keeps the old record; its keychain item held these bytes already.
    unblockSaves();
    const json again = stage(store, "vpn.example.test");
    blockSaves();
    EXPECT_FALSE(store.commitImport(again["token"], "Renamed", office.id).ok());
    EXPECT_EQ(store.profiles(), std::vector<VPNProfile>{office});
    EXPECT_TRUE(keychainItem("profile-" + office.id).has_value());
    unblockSaves();

    // The same token still commits after both failures, showing that neither failed commit
    // consumed it.
    ASSERT_TRUE(store.commitImport(again["token"], "Renamed", office.id).ok());
    EXPECT_EQ(namesIn(makeStore()), std::vector<std::string>{"Renamed"});
}

TEST_F(ProfileStoreTest, RenameTrimsSavesAndRestoresAfterAFailedSave) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    const std::string invalid = "Enter a valid profile name.";
    // Unknown ids, names empty after trimming and names over 80 characters all share one message,
    // unlike the message commitImport gives.
    EXPECT_EQ(store.rename("unknown", "Name").failure().description, invalid);
    EXPECT_EQ(store.rename(office.id, " \n ").failure().description, invalid);
    EXPECT_EQ(store.rename(office.id, std::string(81, 'x')).failure().description, invalid);

    ASSERT_TRUE(store.rename(office.id, "  Home\n").ok());
    EXPECT_EQ(namesIn(makeStore()), std::vector<std::string>{"Home"});

    blockSaves();
    // With saves blocked the rename fails with EFBIG and the in-memory name goes back to Home.
    EXPECT_EQ(store.rename(office.id, "Travel").failure(), posixFailure(EFBIG));
    EXPECT_EQ(namesIn(store), std::vector<std::string>{"Home"});
}

TEST_F(ProfileStoreTest, RemoveDeletesTheProfileAndItsKeychainItems) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    const VPNProfile other = import(store, "other.example.test", "Other");
    // A credentials item added by hand, so removal must delete both of the profile's items.
    ASSERT_EQ(keychain.add({kService, "credentials-" + office.id}, "{}"), 0);

    ASSERT_TRUE(store.remove(office.id).ok());
    EXPECT_EQ(namesIn(store), std::vector<std::string>{"Other"});
    EXPECT_FALSE(keychainItem("profile-" + office.id).has_value());
    EXPECT_FALSE(keychainItem("credentials-" + office.id).has_value());
    EXPECT_EQ(makeStore().profiles(), std::vector<VPNProfile>{other});

    // An unknown id is no error, and the file is written again.
    fs::remove(settingsFile());
    // An unknown id still leads to a save, which recreates the deleted file with the remaining
    // profile.
    ASSERT_TRUE(store.remove("unknown").ok());
    EXPECT_EQ(makeStore().profiles(), std::vector<VPNProfile>{other});
}

TEST_F(ProfileStoreTest, FailedRemovalsPutTheProfileAndItsItemsBack) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    const std::string profileAccount = "profile-" + office.id;
    const std::string credentialsAccount = "credentials-" + office.id;
    ASSERT_EQ(keychain.add({kService, credentialsAccount}, R"({"username":"u","password":"p"})"), 0);
    const auto profileItem = keychainItem(profileAccount);
    const auto credentialsItem = keychainItem(credentialsAccount);

    // Fails only the removal of the credentials item; afterwards both items must hold their
    // earlier bytes, so anything removed before the failure is put back.
    keychain.fail(KeychainDouble::Call::Remove, -25293, credentialsAccount);
    auto failed = store.remove(office.id);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().description, "Could not remove the keyring entry. The keyring refused access to Quorvi VPN. Allow Quorvi VPN in your keyring's settings, then try again. (-25293)");
    EXPECT_EQ(store.profiles(), std::vector<VPNProfile>{office});
    EXPECT_EQ(keychainItem(profileAccount), profileItem);
    EXPECT_EQ(keychainItem(credentialsAccount), credentialsItem);
    keychain.clearFailures();

    // A failed save also puts the profile back in memory and leaves both items with their earlier
    // bytes.
    blockSaves();
    EXPECT_EQ(store.remove(office.id).failure(), posixFailure(EFBIG));
    EXPECT_EQ(store.profiles(), std::vector<VPNProfile>{office});
    EXPECT_EQ(keychainItem(profileAccount), profileItem);
    EXPECT_EQ(keychainItem(credentialsAccount), credentialsItem);
}

TEST_F(ProfileStoreTest, LoadContentReadsTheStoredTextBack) {
    ProfileStore store = makeStore();
    const VPNProfile office = import(store, "vpn.example.test", "Office");
    auto text = store.loadContent(office.id);
    ASSERT_TRUE(text.ok());
    // The text read back includes the suffix the validator appended at import.
    EXPECT_EQ(*text, profileText("vpn.example.test") + "\nremote-cert-tls server\n");

    EXPECT_EQ(store.loadContent("unknown").failure().description, "The profile could not be loaded.");
    // A stored item that is not valid UTF-8 gets the same message as an unknown id.
    ASSERT_EQ(keychain.update({kService, "profile-" + office.id}, "caf\xC3"), 0);
    EXPECT_EQ(store.loadContent(office.id).failure().description, "The profile could not be loaded.");
    // With the item gone, the keychain's not-found status reaches the user in the message, with
    // its code.
    ASSERT_EQ(keychain.remove({kService, "profile-" + office.id}), 0);
    EXPECT_EQ(store.loadContent(office.id).failure().description,
              "The saved profile could not be read from the keyring. The keyring has no entry for it. Remove the profile and import it again. (-25300)");
}

}  // namespace
}  // namespace quorvi
