/*
 * Converts the protocol, failure and status records to and from the JSON values that the host's
 * socket messages carry. Each encoder writes every field and uses null for an absent optional.
 * Each decoder returns nothing as soon as any field has the wrong type, so a caller gets either a
 * whole record or none. Dates travel as integer milliseconds since the epoch, through
 * epochMilliseconds and fromEpochMilliseconds, which encodeStatus and decodeStatus share.
 */
#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnelhost {

// The code is the enum's underlying number, so malformedRequest travels as code 1 in the host's
// error domain.
Failure hostFailure(HostError error, std::string description) {
    return Failure{kHostErrorDomain, static_cast<int>(error), std::move(description)};
}

nlohmann::json encodeProtocol(const TunnelProtocol& protocol) {
    // Absent optionals are written as explicit nulls, which decodeProtocol reads back as absent.
    // The protocol's kind is not written, so a decoded protocol always has the default kind.
    nlohmann::json value = {
        {"providerBundleIdentifier", protocol.providerBundleIdentifier ? nlohmann::json(*protocol.providerBundleIdentifier)
                                                                       : nlohmann::json(nullptr)},
        {"serverAddress", protocol.serverAddress},
        {"disconnectOnSleep", protocol.disconnectOnSleep},
        {"providerConfiguration", protocol.providerConfiguration ? *protocol.providerConfiguration : nlohmann::json(nullptr)},
    };
    return value;
}

std::optional<TunnelProtocol> decodeProtocol(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    TunnelProtocol protocol;
    const auto identifier = value.find("providerBundleIdentifier");
    // A missing or null identifier leaves the optional empty; only a present value that is not a
    // string rejects the whole protocol.
    if (identifier != value.end() && !identifier->is_null()) {
        if (!identifier->is_string()) return std::nullopt;
        protocol.providerBundleIdentifier = identifier->get<std::string>();
    }
    const auto server = value.find("serverAddress");
    // serverAddress is the one required field: decoding fails if it is missing or is not a string.
    if (server == value.end() || !server->is_string()) return std::nullopt;
    protocol.serverAddress = server->get<std::string>();
    const auto sleep = value.find("disconnectOnSleep");
    // A missing disconnectOnSleep keeps the default false, but any non-Boolean value, null
    // included, fails the decode.
    if (sleep != value.end()) {
        if (!sleep->is_boolean()) return std::nullopt;
        protocol.disconnectOnSleep = sleep->get<bool>();
    }
    const auto configuration = value.find("providerConfiguration");
    if (configuration != value.end() && !configuration->is_null()) {
        // Only a JSON object is accepted; an array or a number here rejects the whole protocol
        // rather than being dropped.
        if (!configuration->is_object()) return std::nullopt;
        protocol.providerConfiguration = *configuration;
    }
    return protocol;
}

nlohmann::json encodeFailure(const Failure& failure) {
    return {{"domain", failure.domain}, {"code", failure.code}, {"description", failure.description}};
}

std::optional<Failure> decodeFailure(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto domain = value.find("domain");
    const auto code = value.find("code");
    const auto description = value.find("description");
    // All three fields are required, and the code must be a JSON integer: a float such as 1.0
    // fails the is_number_integer test.
    if (domain == value.end() || !domain->is_string() || code == value.end() || !code->is_number_integer() ||
        description == value.end() || !description->is_string()) {
        return std::nullopt;
    }
    return Failure{domain->get<std::string>(), code->get<std::int64_t>(), description->get<std::string>()};
}

std::int64_t epochMilliseconds(std::chrono::system_clock::time_point time) {
    // duration_cast truncates, so precision below a millisecond is lost: a time 1500 microseconds
    // after the epoch encodes as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromEpochMilliseconds(std::int64_t milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

nlohmann::json encodeStatus(const StatusReport& report) {
    // The status goes out as its enum number, so connected is sent as 3, and a missing date is
    // sent as null.
    return {{"status", static_cast<int>(report.status)},
            {"connectedDate", report.connectedDate ? nlohmann::json(epochMilliseconds(*report.connectedDate))
                                                   : nlohmann::json(nullptr)}};
}

std::optional<StatusReport> decodeStatus(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto status = value.find("status");
    if (status == value.end() || !status->is_number_integer()) return std::nullopt;
    const int number = status->get<int>();
    // This range covers exactly the six TunnelStatus values, so the cast below stays inside the
    // enum; 6 or -1 rejects the report.
    if (number < 0 || number > 5) return std::nullopt;
    StatusReport report;
    report.status = static_cast<TunnelStatus>(number);
    const auto date = value.find("connectedDate");
    if (date != value.end() && !date->is_null()) {
        // A present, non-null date must be an integer count of milliseconds; a missing or null
        // date leaves connectedDate empty.
        if (!date->is_number_integer()) return std::nullopt;
        report.connectedDate = fromEpochMilliseconds(date->get<std::int64_t>());
    }
    return report;
}

}  // namespace quorvi::tunnelhost
