// How the application's own files are written: atomically, by one writer process per file. The
// system's fsync is wrapped (see system/CMakeLists.txt) so that a test can make a folder's flush
// fail, which a real disk only does on hardware faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/AtomicFile.h"
#include "system/WriterLock.h"

namespace {
std::atomic<bool> failFolderFlushes{false};
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
    struct stat info {};
    if (failFolderFlushes && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

namespace quorvi {
namespace {

namespace fs = std::filesystem;

class SettingsFiles : public ::testing::Test {
protected:
    SettingsFiles() {
        std::string pattern = (fs::temp_directory_path() / "quorvi-files-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~SettingsFiles() override {
        failFolderFlushes = false;
        fs::remove_all(folder);
    }
    static std::string read(const fs::path& file) {
        std::stringstream content;
        content << std::ifstream(file, std::ios::binary).rdbuf();
        return content.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    fs::path folder;
};

// Once the rename has replaced the file, every reader sees the new content: reporting a failure
// then would make a caller undo in memory what stands on disk.
TEST_F(SettingsFiles, AFailedFolderFlushAfterTheRenameIsNoFailure) {
    const fs::path file = folder / "profiles.json";
    ASSERT_TRUE(writeFileAtomically(file, "old").ok());
    failFolderFlushes = true;
    EXPECT_TRUE(writeFileAtomically(file, "new").ok());
    EXPECT_EQ(read(file), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"profiles.json"});
}

// Each write has a temporary file of its own, made exclusively: two writers at once never write
// into one temporary file, so what is renamed into place is always one writer's whole content,
// and a file already standing at a temporary-looking name is left alone.
TEST_F(SettingsFiles, WritersAtOnceNeverRenameATornFile) {
    const fs::path file = folder / "profiles.json";
    const std::string planted = "a file of the user's";
    std::ofstream(folder / "profiles.json.tmp") << planted;
    const std::string first(256 * 1024, 'a');
    const std::string second(128 * 1024, 'b');
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> writing{true};
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 40; ++i) {
            if (!writeFileAtomically(file, content).ok()) ++failures;
        }
    };
    std::thread reader([&] {
        while (writing) {
            const std::string seen = read(file);
            if (!seen.empty() && seen != first && seen != second) ++torn;
        }
    });
    std::thread one(writer, first);
    std::thread two(writer, second);
    one.join();
    two.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    const std::string last = read(file);
    EXPECT_TRUE(last == first || last == second);
    EXPECT_EQ(read(folder / "profiles.json.tmp"), planted);
    EXPECT_EQ(names(), (std::vector<std::string>{"profiles.json", "profiles.json.tmp"}));
}

// A child process takes the lock and reports on a pipe; the parent's own attempt is refused until
// the child has ended, whereupon the lock is free again.
TEST_F(SettingsFiles, OneWriterProcessPerFile) {
    const fs::path file = folder / "defaults.json";
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const WriterLock lock(file);
        const char held = lock.held().ok() ? 'y' : 'n';
        (void)!::write(toParent[1], &held, 1);
        char done = 0;
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    {
        const WriterLock second(file);
        ASSERT_FALSE(second.held().ok());
        EXPECT_EQ(second.held().failure(), (Failure{kSettingsInUseDomain, 1, kSettingsInUse}));
    }
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

    const WriterLock after(file);
    EXPECT_TRUE(after.held().ok());
    EXPECT_TRUE(fs::exists(folder / "defaults.json.lock"));
}

}  // namespace
}  // namespace quorvi
