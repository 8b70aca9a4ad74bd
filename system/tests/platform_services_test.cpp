// The Linux stand-ins that need no display: the XDG autostart entry, the user-defaults file, the
// updater without a feed and the installed resources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "system/InstalledBundleResources.h"
#include "system/JSONFileUserDefaults.h"
#include "system/LinuxUpdateFramework.h"
#include "system/PlainMainQueue.h"
#include "system/XdgAutostartLoginItems.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory made by mkdtemp under the system temp folder and removes it
// with its contents afterwards. read returns a file's whole text.
class Folder : public ::testing::Test {
protected:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "quorvi-services-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer,
        // and path takes the name it created.
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() override { fs::remove_all(path); }
    std::string read(const fs::path& file) {
        std::stringstream content;
        content << std::ifstream(file).rdbuf();
        return content.str();
    }
    fs::path path;
};

using XdgAutostart = Folder;

TEST_F(XdgAutostart, RegisterWritesAnEntryThatQuotesTheExecutableAndUnregisterRemovesIt) {
    PlainMainQueue queue;
    // Each case pairs an executable path with the exact Exec line expected. The path sits in
    // double quotes and a percent sign is doubled. Each double quote, dollar sign and backtick
    // gets two backslashes in front, and a backslash becomes four.
    const struct {
        std::string executable;
        std::string exec;
    } cases[] = {
        {"/opt/quorvi/bin/quorvi-vpn", R"(Exec="/opt/quorvi/bin/quorvi-vpn")"},
        {"/home/a b/100% \"q\" $x`y`\\z", R"(Exec="/home/a b/100%% \\"q\\" \\$x\\`y\\`\\\\z")"},
    };
    for (const auto& c : cases) {
        // Every case writes the same entry file in the same folder and removes it before the next
        // case.
        XdgAutostartLoginItems items(queue, path / "autostart", c.executable);
        ASSERT_TRUE(items.registerMainApp().ok());
        const auto entry = read(path / "autostart" / "com.quorvi.vpn.desktop");
        EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
        EXPECT_NE(entry.find(c.exec + "\n"), std::string::npos) << entry;
        std::optional<Result<void>> removed;
        // Removal answers through a callback on the queue, so the outcome exists only after
        // runUntilIdle.
        items.unregisterMainApp([&](Result<void> outcome) { removed = outcome; });
        queue.runUntilIdle();
        ASSERT_TRUE(removed && removed->ok());
        EXPECT_FALSE(fs::exists(items.entryFile()));
    }
    // A path with a line break could add keys of its own: refused.
    XdgAutostartLoginItems broken(queue, path / "autostart", "/tmp/x\nHidden=true");
    // Registration fails and leaves no entry file behind.
    EXPECT_FALSE(broken.registerMainApp().ok());
    EXPECT_FALSE(fs::exists(broken.entryFile()));
}

using UserDefaultsFile = Folder;

TEST_F(UserDefaultsFile, ValuesOutliveTheProcessInAPrivateFile) {
    const auto file = path / "config" / "defaults.json";
    {
        JSONFileUserDefaults defaults(file);
        // A key that was never set reads as false.
        EXPECT_FALSE(defaults.boolForKey("privacyAccepted"));
        ASSERT_TRUE(defaults.setBool("privacyAccepted", true).ok());
        // A missing file is not an unreadable one, so no notice is given.
        EXPECT_EQ(defaults.unreadableNotice(), std::nullopt);
    }
    // A new instance, made after the first is destroyed, reads the value back from the file.
    EXPECT_TRUE(JSONFileUserDefaults(file).boolForKey("privacyAccepted"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file that cannot be read is never replaced by the next change: it is renamed aside, the
// defaults start empty, and the notice for the activity log names the file it became.
TEST_F(UserDefaultsFile, AnUnreadableFileIsKeptAsideAndReported) {
    const auto file = path / "defaults.json";
    // Each broken text, among them truncated JSON and a top-level array, must give no value and a
    // notice.
    for (const std::string broken : {"[true", "[]", "{\"privacyAccepted\":true", "{\"a\":\"\xFF\"}"}) {
        std::ofstream(file) << broken;
        JSONFileUserDefaults defaults(file);
        EXPECT_EQ(defaults.value("privacyAccepted"), std::nullopt) << broken;
        ASSERT_TRUE(defaults.unreadableNotice().has_value()) << broken;

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(path)) {
            if (entry.path().filename().string().starts_with("defaults.json.unreadable-")) aside.push_back(entry.path());
        }
        // There is exactly one file set aside per round, and it holds the original bytes. The
        // round removes it at the end, so the next round finds only its own.
        ASSERT_EQ(aside.size(), 1u) << broken;
        EXPECT_EQ(read(aside[0]), broken);
        EXPECT_NE(defaults.unreadableNotice()->find(aside[0].filename().string()), std::string::npos)
            << *defaults.unreadableNotice();
        EXPECT_FALSE(fs::exists(file));

        // The next change writes a new file at the original path and leaves the set-aside copy
        // untouched.
        ASSERT_TRUE(defaults.setBool("privacyAccepted", true).ok());
        EXPECT_EQ(read(aside[0]), broken);
        EXPECT_TRUE(JSONFileUserDefaults(file).boolForKey("privacyAccepted"));
        fs::remove(aside[0]);
    }
}

// Only one process owns the file; another keeps its changes in memory and reports them unsaved.
TEST_F(UserDefaultsFile, ASecondOwnerKeepsChangesInMemoryOnly) {
    const auto file = path / "defaults.json";
    JSONFileUserDefaults first(file);
    JSONFileUserDefaults second(file);
    // Both instances use the same file. The second one's write is refused in kSettingsInUseDomain,
    // its value still reads true from memory, and no file appears; the first can still write.
    const auto refused = second.setBool("privacyAccepted", true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().domain, kSettingsInUseDomain);
    EXPECT_TRUE(second.boolForKey("privacyAccepted"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(first.setBool("privacyAccepted", false).ok());
}

using Updater = Folder;

TEST_F(Updater, ACheckWithoutAFeedRecordsTheDateAndTheSettingIsKept) {
    JSONFileUserDefaults defaults(path / "defaults.json");
    // Every delegate method fails the test if it is called, so a check without a feed must neither
    // relaunch nor abort.
    struct NoDelegate final : UpdaterDelegate {
        void updaterWillRelaunchApplication() override { ADD_FAILURE(); }
        bool updaterShouldPostponeRelaunch(std::function<void()>) override { ADD_FAILURE(); return true; }
        void updaterDidAbort(const Failure&) override { ADD_FAILURE(); }
    } delegate;
    LinuxUpdateFramework framework(defaults);
    auto updater = framework.startUpdater(delegate);
    EXPECT_EQ(updater->lastUpdateCheckDate(), std::nullopt);
    EXPECT_TRUE(updater->canCheckForUpdates());
    const auto before = std::chrono::system_clock::now();
    updater->checkForUpdates();
    updater->setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(updater->lastUpdateCheckDate().has_value());
    // The recorded date must be no earlier than the time taken just before the check, within 1 ms.
    EXPECT_GE(*updater->lastUpdateCheckDate() + std::chrono::milliseconds(1), before);
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
}

TEST(InstalledResources, TheBuildInstallsTheNoticesNamingEachComponent) {
    // Reads the third-party notices under QV_BINARY_DIR and checks that each listed component name
    // occurs in the text. A resource that does not exist gives nullopt.
    InstalledBundleResources resources(fs::path(QV_BINARY_DIR) / "share/quorvi-vpn");
    auto notices = resources.urlForResource("ThirdPartyNotices", "txt");
    ASSERT_TRUE(notices.has_value());
    std::stringstream content;
    content << std::ifstream(*notices).rdbuf();
    for (const char* component : {"OpenSSL", "nlohmann/json", "Asio", "LZ4", "Brotli", "ICU", "libsecret", "GLib",
                                  "GTK", "WebKitGTK", "Ayatana AppIndicator", "libpng", "Preact"}) {
        EXPECT_NE(content.str().find(component), std::string::npos) << component;
    }
    EXPECT_EQ(resources.urlForResource("Missing", "txt"), std::nullopt);
}

}  // namespace
}  // namespace quorvi
