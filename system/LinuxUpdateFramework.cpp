#include "system/LinuxUpdateFramework.h"

namespace quorvi {
namespace {

class LinuxUpdater final : public Updater {
public:
    explicit LinuxUpdater(UserDefaults& defaults) : defaults_(defaults) {}

    void checkForUpdates() override {
        const auto seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
        // A date that cannot be stored is only missing from the next start's settings view.
        (void)defaults_.setValue(kLastUpdateCheckKey, seconds.count());
    }
    bool canCheckForUpdates() const override { return true; }
    bool automaticallyChecksForUpdates() const override { return defaults_.boolForKey(kAutomaticUpdateChecksKey); }
    void setAutomaticallyChecksForUpdates(bool automatic) override {
        // As with the framework's own setting, a failed write leaves the new value for this run.
        (void)defaults_.setBool(kAutomaticUpdateChecksKey, automatic);
    }
    std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const override {
        auto stored = defaults_.value(kLastUpdateCheckKey);
        if (!stored || !stored->is_number()) return std::nullopt;
        const std::chrono::duration<double> seconds(stored->get<double>());
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
    }

private:
    UserDefaults& defaults_;
};

}  // namespace

std::unique_ptr<Updater> LinuxUpdateFramework::startUpdater(UpdaterDelegate&) {
    return std::make_unique<LinuxUpdater>(defaults_);
}

}  // namespace quorvi
