#include "system/XdgAutostartLoginItems.h"

#include <cerrno>
#include <system_error>

#include "system/AtomicFile.h"
#include "system/Folders.h"
#include "system/HomeFolder.h"

namespace quorvi {
namespace {

constexpr mode_t kAutostartFolderMode = 0700;

// A quoted argument of the Exec key: inside double quotes the characters " ` $ \ are escaped
// with a backslash, and a literal % is written %% (it would otherwise start a field code).
std::string quotedExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The desktop file is read as a string value, where a backslash escapes again.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

}  // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(MainQueue& queue, std::filesystem::path autostartFolder,
                                               std::filesystem::path executable)
    : queue_(queue), folder_(std::move(autostartFolder)), executable_(std::move(executable)) {}

std::filesystem::path XdgAutostartLoginItems::standardFolder() {
    return userConfigurationFolder() / "autostart";
}

std::filesystem::path XdgAutostartLoginItems::runningExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable;
}

std::string XdgAutostartLoginItems::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvi VPN\n"
           "Exec=" + quotedExecArgument(executable_.string()) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<void> XdgAutostartLoginItems::registerMainApp() {
    // A path with a line break would end the Exec key early and could add keys of its own.
    if (executable_.empty() || executable_.string().find_first_of("\r\n") != std::string::npos) {
        return posixFailure(ENOENT);
    }
    if (auto created = createFolders(folder_, kAutostartFolderMode); !created) return created;
    return writeFileAtomically(entryFile(), entryText());
}

void XdgAutostartLoginItems::unregisterMainApp(std::function<void(Result<void>)> onDone) {
    std::error_code error;
    std::filesystem::remove(entryFile(), error);
    Result<void> outcome = error ? Result<void>(posixFailure(error.value())) : Result<void>();
    queue_.post([onDone = std::move(onDone), outcome] { onDone(outcome); });
}

}  // namespace quorvi
