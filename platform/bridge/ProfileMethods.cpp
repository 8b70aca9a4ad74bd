// The profile library's methods: import (choose, commit, cancel), rename and remove.
#include "platform/bridge/ParameterReaders.h"
#include "platform/bridge/PlatformBridge.h"
#include "platform/records/JSONCoding.h"

namespace quorvi {

// A dismissed panel yields JSON null rather than a failure; otherwise the store's staging result
// is returned as is.
Task<Result<nlohmann::json>> PlatformBridge::chooseProfile(const nlohmann::json& params) {
    auto read = readChooseProfileParams(params);
    auto file = co_await prompts_.runProfileOpenPanel(read.source);
    if (!file) co_return nlohmann::json(nullptr);
    co_return store_.stageImport(*file);
}

Task<Result<nlohmann::json>> PlatformBridge::commitImport(const nlohmann::json& params) {
    auto read = readCommitImportParams(params);
    if (!read) co_return read.failure();
    // replaceId, when present, names the profile to replace instead of adding a new one.
    auto profile = store_.commitImport(read->token, read->name, read->replaceId);
    if (!profile) co_return profile.failure();
    co_return toJSONObject(*profile);
}

Task<Result<nlohmann::json>> PlatformBridge::cancelImport(const nlohmann::json& params) {
    auto read = readCancelImportParams(params);
    if (!read) co_return read.failure();
    // The store's result is not checked, so any token read from the request answers true.
    store_.cancelImport(read->token);
    co_return nlohmann::json(true);
}

Task<Result<nlohmann::json>> PlatformBridge::renameProfile(const nlohmann::json& params) {
    auto read = readRenameProfileParams(params);
    if (!read) co_return read.failure();
    if (auto renamed = store_.rename(read->id, read->name); !renamed) co_return renamed.failure();
    co_return nlohmann::json(true);
}

Task<Result<nlohmann::json>> PlatformBridge::removeProfile(const nlohmann::json& params) {
    auto read = readRemoveProfileParams(params);
    if (!read) co_return read.failure();
    // The status as the last refresh left it, whatever its phase: a profile whose tunnel the
    // system may still run is stopped before it goes.
    const auto& connected = vpn_->lastStatus().find("profileId");
    if (connected != vpn_->lastStatus().end() && connected->is_string() && *connected == read->id) {
        auto stopped = co_await vpn_->disconnect();
        if (!stopped) co_return stopped.failure();
    }
    // Removal happens only after any matching tunnel has stopped.
    if (auto removed = store_.remove(read->id); !removed) co_return removed.failure();
    co_return nlohmann::json(true);
}

}  // namespace quorvi
