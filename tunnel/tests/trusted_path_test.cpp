// Where the host keeps what steers it as root: which folders and files pass, on real folders in
// the test's temporary folder (under /tmp, whose sticky bit the rule allows above). Folders of
// another user need root to make; the host's end-to-end test covers those.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "ovpn/tests/support/TextFiles.h"
#include "tunnel/provider/TrustedPath.h"

namespace quorvi::tunnel {
namespace {

namespace fs = std::filesystem;

class TrustedPathTest : public ::testing::Test {
protected:
    // The whole test works below this folder; an empty path would turn every joined path in make
    // into one relative to the working folder.
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

    // Creates any missing parents with the default mode, then sets `mode` on the last folder only;
    // an existing parent such as "sticky" keeps its 01777. EXPECT is used because ASSERT can only
    // appear in functions returning void.
    fs::path make(const fs::path& relative, mode_t mode) const {
        const fs::path path = folder_.path() / relative;
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    ovpn::testing::TempDir folder_{"trusted-path"};
};

TEST_F(TrustedPathTest, FoldersPassOnlyWhenNoOtherUserCanChangeThem) {
    struct Case {
        const char* name;
        std::function<fs::path()> folder;
        bool trusted;
    };
    // Each case builds its folders lazily, only when the loop reaches it, so a case's setup runs
    // just before its own check.
    const std::vector<Case> cases = {
        {"a folder of its own under a sticky one", [&] { return make("own", 0700); }, true},
        {"a folder others may read", [&] { return make("readable", 0755); }, true},
        {"below a sticky folder of root's (or the host's) own",
         [&] {
             make("sticky", 01777);
             return make("sticky/own", 0700);
         },
         true},
        {"a sticky folder itself", [&] { return make("shared", 01777); }, false},
        {"writable by its group", [&] { return make("group", 0770); }, false},
        {"below a folder others can write",
         [&] {
             make("open", 0777);
             return make("open/own", 0700);
         },
         false},
        {"through a symbolic link",
         [&] {
             make("real", 0700);
             fs::create_symlink(folder_.path() / "real", folder_.path() / "link");
             // Returns the link itself, not "real", so the check is handed a path whose last part
             // is a symbolic link.
             return folder_.path() / "link";
         },
         false},
        {"up a folder", [&] { return make("up/inner", 0700) / ".." / ".."; }, false},
    };
    for (const Case& c : cases) {
        const fs::path folder = c.folder();
        const auto checked = checkTrustedFolder(folder);
        EXPECT_EQ(checked.ok(), c.trusted) << c.name << ": " << (checked ? "" : checked.failure().description);
        // A rejected folder's message must name a path under the temporary folder, e.g. ".../open"
        // for "below a folder others can write", so a failure says which folder to fix.
        if (!checked) {
            EXPECT_NE(checked.failure().description.find(folder_.path().string()), std::string::npos) << c.name;
        }
    }
}

TEST_F(TrustedPathTest, MakesWhatIsMissingAndChecksWhatIsThere) {
    const fs::path state = folder_.path() / "run" / "state";
    // Both "run" and "state" are missing here, so one call has to make the chain.
    ASSERT_TRUE(makeTrustedFolder(state).ok());
    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(state.parent_path().c_str(), &info), 0);
    // The parent it made is expected to be 0755, which the readable-folder case above accepts.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // A second call on the folder that now exists must still succeed.
    ASSERT_TRUE(makeTrustedFolder(state).ok());

    // A folder that is there already is checked, not changed.
    const fs::path open = make("open", 0777);
    // The 0777 parent fails the check, so "state" is never made under it.
    EXPECT_FALSE(makeTrustedFolder(open / "state").ok());
    EXPECT_FALSE(fs::exists(open / "state"));
}

TEST_F(TrustedPathTest, FilesAreReadOnlyWhenTheyAreTheHostsOwn) {
    const fs::path folder = make("state", 0700);
    const auto write = [&](const char* name, mode_t mode) {
        EXPECT_TRUE(ovpn::testing::writeFile(folder / name, "{}"));
        EXPECT_EQ(::chmod((folder / name).c_str(), mode), 0);
        return folder / name;
    };
    // The second argument caps the size read; "{}" is 2 bytes, within 16.
    const auto own = readTrustedFile(write("own.json", 0600), 16);
    ASSERT_TRUE(own.ok()) << own.failure().description;
    EXPECT_EQ(*own, std::optional<std::string>("{}"));
    // A missing file is not a failure: it reads as an empty optional.
    const auto missing = readTrustedFile(folder / "missing.json", 16);
    ASSERT_TRUE(missing.ok()) << missing.failure().description;
    EXPECT_EQ(*missing, std::nullopt);
    EXPECT_FALSE(readTrustedFile(write("shared.json", 0666), 16).ok());
    // The same 2-byte content fails against a cap of 1.
    EXPECT_FALSE(readTrustedFile(write("large.json", 0600), 1).ok());
    fs::create_symlink(folder / "own.json", folder / "link.json");
    // The link points at own.json, which reads fine directly, so only the link itself can be the
    // reason it fails.
    EXPECT_FALSE(readTrustedFile(folder / "link.json", 16).ok());
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // A FIFO is not a regular file, so it fails even with mode 0600.
    EXPECT_FALSE(readTrustedFile(folder / "pipe.json", 16).ok());
}

}  // namespace
}  // namespace quorvi::tunnel
