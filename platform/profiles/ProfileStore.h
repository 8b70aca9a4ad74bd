// The profile library: the imported profiles and the preferences, kept in the settings file
// "profiles.json" in the folder "Quorvi VPN" of the application-support folder, and the pending
// imports between an import review and its confirmation. Profile texts live in the keychain,
// through the vault.
//
// Memory is the reference once the store exists: every change is written to the file at once,
// and undone in memory (and in the keychain) when that write fails. Keychain items are written
// before the file and removed before the file is rewritten.
//
// Main thread only; every operation runs to its end without yielding.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/profiles/Stored.h"
#include "platform/profiles/Vault.h"
#include "platform/records/Preferences.h"
#include "platform/records/VPNProfile.h"
#include "system/Keychain.h"
#include "system/Result.h"
#include "system/WriterLock.h"

namespace quorvi {

class ProfileStore {
public:
    // Takes the settings file's writer lock, then reads the file, or starts with the defaults when
    // there is none. Never writes it: a file that cannot be read or decoded fails creation and
    // stays as it is. A store that could not take the lock (another process owns the file) reads
    // as usual but refuses every save with the lock's failure.
    static Result<ProfileStore> create(Keychain& keychain);

    ProfileStore(ProfileStore&&) = default;
    ProfileStore(const ProfileStore&) = delete;
    ProfileStore& operator=(const ProfileStore&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const std::vector<VPNProfile>& profiles() const { return stored_.profiles; }
    // The dispatcher changes the preferences here and then calls save().
    Preferences& preferences() { return stored_.preferences; }

    // Writes the settings file atomically, owner-only, when this store holds the file's writer
    // lock. Restores nothing on failure: callers do.
    Result<void> save();

    // Validates the chosen file and keeps it as the one pending import. Answers the import review
    // {"token", "profile", "duplicateId"}. A refused file leaves an earlier pending import valid.
    Result<nlohmann::json> stageImport(const std::filesystem::path& file);
    // Stores a pending import under a new id, or in place of `replaceId` (same fingerprint
    // required), which keeps that id and moves the profile to the end.
    Result<VPNProfile> commitImport(const std::string& token, std::string_view name,
                                    const std::optional<std::string>& replaceId);
    void cancelImport(const std::string& token);

    Result<void> rename(std::string_view id, std::string_view name);
    // Removes the profile with its keychain items; an unknown id is no error.
    Result<void> remove(std::string_view id);
    // The profile text from the keychain.
    Result<std::string> loadContent(std::string_view id);

private:
    struct PendingImport {
        VPNProfile profile;
        std::string text;
    };

    ProfileStore(Keychain& keychain, std::filesystem::path url)
        : vault_(keychain), url_(std::move(url)), writer_(url_) {}

    // Saves; on failure puts `previous` back as the list and passes the failure on.
    Result<void> saveOrRestore(std::vector<VPNProfile> previous);

    Vault vault_;
    std::filesystem::path url_;
    WriterLock writer_;
    Stored stored_;
    std::unordered_map<std::string, PendingImport> imports_;
};

}  // namespace quorvi
