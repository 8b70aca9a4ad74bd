/*
 * Keeps the status record as one JSON object whose nine keys the constructor sets, and changes it
 * only by assigning keys through operator[], so a key is added or overwritten but never removed.
 */
#include "platform/connection/StatusRecord.h"

#include "platform/connection/ConnectionStatus.h"

namespace quorvi {

StatusRecord::StatusRecord(double timestamp)
    : record_{{"phase", phase::disconnected}, {"profileId", nullptr}, {"connectedAt", nullptr},
              {"bytesIn", 0},                 {"bytesOut", 0},        {"timestamp", timestamp},
              {"tunnelAddress", ""},          {"routeScope", ""},     {"message", ""}} {}

void StatusRecord::beginConnecting(const std::string& profileId, std::string_view message) {
    record_["profileId"] = profileId;
    record_["phase"] = phase::connecting;
    record_["message"] = message;
    // Zeroed counters and a null connected date keep the previous connection's numbers out of the
    // new one.
    record_["bytesIn"] = 0;
    record_["bytesOut"] = 0;
    record_["connectedAt"] = nullptr;
}

void StatusRecord::forgetTunnelAddress() { record_["tunnelAddress"] = ""; }

void StatusRecord::setPhase(std::string_view phase) { record_["phase"] = phase; }

void StatusRecord::setMessage(std::string_view message) { record_["message"] = message; }

void StatusRecord::showFailure(std::string_view message) {
    record_["phase"] = phase::error;
    record_["message"] = message;
}

void StatusRecord::setProfileId(nlohmann::json profileId) { record_["profileId"] = std::move(profileId); }

void StatusRecord::setConnectedAt(double epochMilliseconds) { record_["connectedAt"] = epochMilliseconds; }

void StatusRecord::setTimestamp(double epochMilliseconds) { record_["timestamp"] = epochMilliseconds; }

void StatusRecord::mergeStatistics(nlohmann::json::object_t reply) {
    // Reply keys are moved in through operator[], so a reply naming "phase" or "timestamp"
    // replaces those values too.
    for (auto& [key, value] : reply) record_[key] = std::move(value);
}

bool StatusRecord::showsConnected() const {
    auto shown = record_.find("phase");
    // The comparison is true only for a string equal to "connected"; a number or null in "phase"
    // gives false.
    return shown != record_.end() && *shown == phase::connected;
}

}  // namespace quorvi
