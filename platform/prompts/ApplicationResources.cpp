// The bundled open-source notices and application icon.
#include "platform/prompts/Prompts.h"
#include "platform/records/AppFailure.h"

namespace quorvi {
namespace {

constexpr const char* kLicensesUnavailable = "License notices are unavailable.";

}  // namespace

Result<void> Prompts::openLicenseNotices() {
    auto notices = resources_.urlForResource("ThirdPartyNotices", "txt");
    if (!notices) return AppFailure(kLicensesUnavailable);
    workspace_.openFile(*notices);
    return {};
}

void Prompts::installApplicationIcon() {
    // GTK reads PNG; the icon is bundled in that form on Linux.
    auto icon = resources_.urlForResource("AppIcon", "png");
    if (!icon) return;
    // An unreadable file leaves the current icon, which is all there is to do about it.
    (void)application_.setIconImage(*icon);
}

}  // namespace quorvi
