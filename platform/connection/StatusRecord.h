// The connection status record that "snapshot" reports, changed only through the named changes
// below. Its JSON form is one object; a key written as null stays present as null (the page tells
// a null `profileId` or `connectedAt` from a missing one), and no change removes a key.
//
// Owned by the connection controller and, like it, touched on the main thread only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvi {

class StatusRecord {
public:
    // The record of a fresh controller: disconnected, no profile, zero counters, empty texts,
    // stamped with `timestamp` (epoch milliseconds).
    explicit StatusRecord(double timestamp);

    const nlohmann::json& json() const { return record_; }

    // A connection to `profileId` begins (at connect, and again once the tunnel start has been
    // accepted): phase "connecting" with `message`, counters back to zero, no connected date.
    void beginConnecting(const std::string& profileId, std::string_view message);
    // The previous tunnel's address goes with a new connect; its route scope stays until the next
    // statistics say otherwise.
    void forgetTunnelAddress();

    void setPhase(std::string_view phase);
    void setMessage(std::string_view message);
    // Phase "error" with the failure's text.
    void showFailure(std::string_view message);
    // The profile the system's configuration names, or null.
    void setProfileId(nlohmann::json profileId);
    void setConnectedAt(double epochMilliseconds);
    void setTimestamp(double epochMilliseconds);

    // The extension's statistics reply, key by key: each key of the reply replaces the record's
    // value or is added, and stays until written again; keys the reply lacks keep their values.
    void mergeStatistics(nlohmann::json::object_t reply);

    // Whether the phase is the text "connected" (a statistics reply may have put any value there).
    bool showsConnected() const;

private:
    nlohmann::json record_;
};

}  // namespace quorvi
