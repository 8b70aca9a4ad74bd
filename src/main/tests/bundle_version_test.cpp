// The installed bundle reports the version the shell is configured with, so Settings (the
// bundle's version) and the window's own configuration never disagree.
#include <gtest/gtest.h>

#include "src/main/AppConfig.h"
#include "system/InfoFileBundleInformation.h"
#include "system/InstalledBundleResources.h"

namespace quorvi {
namespace {

TEST(BundleVersion, TheBundleCarriesTheShellConfigurationsVersion) {
    const InfoFileBundleInformation info(applicationDataFolder() / "Info.json");
    EXPECT_EQ(info.value("CFBundleShortVersionString"), nlohmann::json(kVersion));
}

}  // namespace
}  // namespace quorvi
