/*
 * Keeps the profile list and preferences in memory, backed by a JSON settings file and by keychain
 * items reached through the vault. create finds the application-support folder, makes the settings
 * folder, and either decodes the existing file or starts from defaults. An import takes two steps:
 * stageImport validates a chosen file and parks it under a random token, then commitImport writes
 * its text to the keychain and the list to the file. commitImport, rename and remove all copy the
 * list first and put it back when the write fails.
 */
#include "platform/profiles/ProfileStore.h"

#include <algorithm>
#include <cerrno>

#include "platform/profiles/ProfileValidator.h"
#include "platform/profiles/UnicodeText.h"
#include "platform/records/AppFailure.h"
#include "platform/records/JSONCoding.h"
#include "system/ApplicationSupport.h"
#include "system/AtomicFile.h"
#include "system/FileReading.h"
#include "system/Folders.h"
#include "system/SecurityScopedAccess.h"
#include "system/Utf8.h"
#include "system/Uuid.h"

namespace quorvi {
namespace {

constexpr const char* kSettingsFolderName = "Quorvi VPN";
constexpr const char* kSettingsFileName = "profiles.json";
constexpr mode_t kSettingsFolderMode = 0700;

constexpr const char* kChooseOvpn = "Choose an .ovpn profile.";
constexpr const char* kFileTooLarge = "Choose an .ovpn file smaller than 1 MB.";
constexpr const char* kImportExpired = "Choose the profile again; this import has expired.";
constexpr const char* kImportNameInvalid = "Enter a profile name between 1 and 80 characters.";
constexpr const char* kReplacedProfileChanged = "The existing profile has changed. Import it again.";
constexpr const char* kAlreadyImported = "This profile is already imported.";
constexpr const char* kRenameNameInvalid = "Enter a valid profile name.";
constexpr const char* kCannotLoad = "The profile could not be loaded.";

// Only a POSIX ENOENT counts as an absent file; any other read failure makes creation fail.
bool isMissingFile(const Failure& failure) {
    return failure.domain == kPosixErrorDomain && failure.code == ENOENT;
}

// A stored name: trimmed of white space and line breaks, 1 to 80 user-perceived characters.
std::optional<std::string> storableName(std::string_view name) {
    // For example "  Work \n" is stored as "Work"; a name of nothing but white space trims to
    // empty and is refused.
    const std::string_view trimmed = trimWhiteSpace(name);
    if (trimmed.empty() || characterCount(trimmed) > ProfileValidator::kMaximumNameCharacters) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

Result<ProfileStore> ProfileStore::create(Keychain& keychain) {
    auto support = applicationSupportFolder();
    if (!support) return support.failure();
    const std::filesystem::path folder = *support / kSettingsFolderName;
    if (auto created = createFolders(folder, kSettingsFolderMode); !created) return created.failure();

    // The constructor builds the writer lock from url_, which is declared before writer_, so the
    // lock is attempted before the file is read.
    ProfileStore store(keychain, folder / kSettingsFileName);
    auto content = readFile(store.url_);
    if (!content) {
        // No file yet: the store keeps its default-constructed contents, and nothing is written
        // until a first save.
        if (isMissingFile(content.failure())) return store;
        // Unreadable (permissions, a folder in its place, ...): no store, so nothing can ever
        // overwrite content we never saw.
        return content.failure();
    }
    // Malformed JSON, or a shape that Stored cannot decode, also fails creation, so a file that
    // cannot be read is never replaced by defaults.
    auto json = parseJSON(*content);
    if (!json) return json.failure();
    auto stored = decodeJSON<Stored>(*json);
    if (!stored) return stored.failure();
    store.stored_ = std::move(*stored);
    return store;
}

Result<void> ProfileStore::save() {
    // Without the lock, every save returns the lock's own failure before anything is encoded.
    if (const auto& held = writer_.held(); !held) return held;
    auto text = encodeJSON(nlohmann::json(stored_));
    if (!text) return text.failure();
    return writeFileAtomically(url_, *text);
}

Result<void> ProfileStore::saveOrRestore(std::vector<VPNProfile> previous) {
    auto saved = save();
    // Only the profile list is put back; a preferences change made before a failed save stays in
    // memory.
    if (!saved) stored_.profiles = std::move(previous);
    return saved;
}

Result<nlohmann::json> ProfileStore::stageImport(const std::filesystem::path& file) {
    // Kept alive for the whole function, so the access covers the extension check, the read and
    // the validation.
    const SecurityScopedAccess access(file);

    if (lowerCased(file.extension().string()) != ".ovpn") return AppFailure(kChooseOvpn);
    auto bytes = readChosenFile(file, ProfileValidator::kMaximumBytes);
    if (!bytes) return bytes.failure();
    // A pipe, a device or a folder by that name is no profile file.
    if (!*bytes) return AppFailure(kChooseOvpn);
    // Content longer than kMaximumBytes gets the size message here, before the validator sees it.
    if ((*bytes)->size() > ProfileValidator::kMaximumBytes) return AppFailure(kFileTooLarge);

    auto validated = ProfileValidator::validate(**bytes, file.stem().string());
    if (!validated) return validated.failure();
    auto token = randomUUID();
    if (!token) return token.failure();
    auto profile = toJSONObject(validated->profile);
    if (!profile) return profile.failure();

    const auto& profiles = stored_.profiles;
    // duplicateId is the id of the first stored profile with the same text fingerprint, or null
    // when there is none; the review succeeds either way.
    const auto duplicate = std::find_if(profiles.begin(), profiles.end(), [&](const VPNProfile& stored) {
        return stored.fingerprint == validated->profile.fingerprint;
    });
    nlohmann::json review = {
        {"token", *token},
        {"profile", std::move(*profile)},
        {"duplicateId", duplicate == profiles.end() ? nlohmann::json(nullptr) : nlohmann::json(duplicate->id)},
    };

    // Only now, with nothing left to fail, does this import replace the pending one.
    imports_.clear();
    // One pending import at a time: a successful stage makes every earlier token unknown.
    imports_.emplace(std::move(*token), PendingImport{std::move(validated->profile), std::move(validated->text)});
    return review;
}

Result<VPNProfile> ProfileStore::commitImport(const std::string& token, std::string_view name,
                                              const std::optional<std::string>& replaceId) {
    const auto pending = imports_.find(token);
    // A token replaced by a later stage, cancelled, or already committed lands here.
    if (pending == imports_.end()) return AppFailure(kImportExpired);
    auto trimmedName = storableName(name);
    if (!trimmedName) return AppFailure(kImportNameInvalid);

    const VPNProfile& staged = pending->second.profile;
    auto& profiles = stored_.profiles;
    std::string targetId;
    if (replaceId) {
        // Replacing needs both the id and the fingerprint to match, so the existing profile must
        // still hold the same text; its name may differ.
        const bool replaceable = std::any_of(profiles.begin(), profiles.end(), [&](const VPNProfile& stored) {
            return stored.id == *replaceId && stored.fingerprint == staged.fingerprint;
        });
        if (!replaceable) return AppFailure(kReplacedProfileChanged);
        targetId = *replaceId;
    } else {
        const bool duplicate = std::any_of(profiles.begin(), profiles.end(), [&](const VPNProfile& stored) {
            return stored.fingerprint == staged.fingerprint;
        });
        if (duplicate) return AppFailure(kAlreadyImported);
        targetId = staged.id;
    }

    // Built as a copy, so the pending import stays intact and the same token can be retried if a
    // later step fails.
    VPNProfile profile = staged;
    profile.id = targetId;
    profile.name = std::move(*trimmedName);

    const std::string account = Vault::profileAccount(targetId);
    // The keychain item is written before the file; if this write fails, neither the list nor the
    // file has changed.
    if (auto saved = vault_.save(account, pending->second.text); !saved) return saved.failure();

    std::vector<VPNProfile> previous = profiles;
    // Erasing by id and then appending moves a replaced profile to the end; for a new id the erase
    // removes nothing.
    std::erase_if(profiles, [&](const VPNProfile& stored) { return stored.id == targetId; });
    profiles.push_back(profile);
    if (auto saved = saveOrRestore(std::move(previous)); !saved) {
        // A replaced profile's item held these very bytes already (same fingerprint); a new
        // profile's item would belong to nothing, so it goes. Its own failure changes nothing.
        if (!replaceId) (void)vault_.remove(account);
        return saved.failure();
    }
    // The token is used up only after both writes have succeeded.
    imports_.erase(pending);
    return profile;
}

void ProfileStore::cancelImport(const std::string& token) {
    imports_.erase(token);
}

Result<void> ProfileStore::rename(std::string_view id, std::string_view name) {
    auto trimmedName = storableName(name);
    if (!trimmedName) return AppFailure(kRenameNameInvalid);
    auto& profiles = stored_.profiles;
    const auto found = std::find_if(profiles.begin(), profiles.end(), [&](const VPNProfile& p) { return p.id == id; });
    // An unknown id gets the same message as an invalid name.
    if (found == profiles.end()) return AppFailure(kRenameNameInvalid);

    std::vector<VPNProfile> previous = profiles;
    found->name = std::move(*trimmedName);
    return saveOrRestore(std::move(previous));
}

Result<void> ProfileStore::remove(std::string_view id) {
    std::vector<VPNProfile> previous = stored_.profiles;
    const std::string profileAccount = Vault::profileAccount(id);
    const std::string credentialsAccount = Vault::credentialsAccount(id);
    // Kept to put back if the removal cannot finish; an item that cannot be read is not kept.
    const auto profileItem = vault_.read(profileAccount);
    const auto credentialsItem = vault_.read(credentialsAccount);

    auto removed = vault_.remove(profileAccount);
    // The credentials item is removed only when removing the profile item succeeded, and the list
    // is rewritten only when both removals did; the first failure stops the chain.
    if (removed) removed = vault_.remove(credentialsAccount);
    if (removed) {
        std::erase_if(stored_.profiles, [&](const VPNProfile& p) { return p.id == id; });
        removed = save();
    }
    if (!removed) {
        // Whichever step failed, the list in memory goes back to its state before the removal.
        stored_.profiles = std::move(previous);
        // Best effort: whatever cannot be written back stays lost, and the original failure is
        // what the user needs to see.
        if (profileItem) (void)vault_.save(profileAccount, *profileItem);
        if (credentialsItem) (void)vault_.save(credentialsAccount, *credentialsItem);
    }
    return removed;
}

Result<std::string> ProfileStore::loadContent(std::string_view id) {
    const auto& profiles = stored_.profiles;
    // Only ids in the list are read, so a keychain item for an id that is not in the list is never
    // returned.
    if (std::none_of(profiles.begin(), profiles.end(), [&](const VPNProfile& p) { return p.id == id; })) {
        return AppFailure(kCannotLoad);
    }
    auto text = vault_.read(Vault::profileAccount(id));
    if (!text) return text.failure();
    // Text that is not valid UTF-8 is refused with the general load message.
    if (!isValidUTF8(*text)) return AppFailure(kCannotLoad);
    return text;
}

}  // namespace quorvi
