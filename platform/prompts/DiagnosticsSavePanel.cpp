// The diagnostics export: the activity log, as a compact JSON array, where the user chooses.
#include "platform/prompts/Prompts.h"
#include "platform/records/JSONCoding.h"
#include "system/AtomicFile.h"
#include "system/async/OneShot.h"

namespace quorvi {
namespace {

constexpr const char* kDiagnosticsPanelTitle = "Export diagnostics";

}  // namespace

Task<Result<bool>> Prompts::runDiagnosticsSavePanel(const VPNController& vpn) {
    // Started in the home folder: the process's working folder means nothing to the user.
    const SavePanelRequest request{kDiagnosticsFileName, kDiagnosticsPanelTitle, workspace_.homeFolder()};
    auto location = co_await completionOf<std::optional<std::filesystem::path>>(
        queue_, [&](auto done) { panels_.runSavePanel(request, std::move(done)); });
    if (!location) co_return false;
    // The log as it stands when the user has chosen, not when the panel opened.
    auto text = encodeJSON(nlohmann::json(vpn.logs()));
    if (!text) co_return text.failure();
    // The user's own file, placed where they chose: it gets the permissions of any new file there.
    if (auto written = writeFileAtomically(*location, *text, FileAccess::systemDefault); !written) {
        co_return written.failure();
    }
    co_return true;
}

}  // namespace quorvi
