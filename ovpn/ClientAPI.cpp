/*
 * Implements the client and the helper: both evaluate through evaluateProfile with the crypto
 * context of their process initialisation. The client keeps only a configuration that evaluated
 * without error, and provide_creds and connect refuse with CONFIG_ERROR until one exists. connect
 * hands the session the client, the configuration, the credentials and the SessionControl, through
 * which stop, pause, reconnect and the byte counts also pass.
 */
#include "ovpn/ClientAPI.h"

#include <algorithm>
#include <limits>

#include "ovpn/ConfigEvaluation.h"

namespace ovpn::ClientAPI {
namespace {

// Clamps the unsigned count to the signed maximum, so 2^64-1 reports as INT64_MAX instead of
// turning negative.
std::int64_t counted(std::uint64_t bytes) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

// Any exception becomes an error result, which the noexcept declaration needs.
EvalConfig OpenVPNClientHelper::eval_config(const Config& config) const noexcept {
    try {
        return evaluateProfile(config.content, init_.cryptoContext());
    } catch (...) {
        // Only allocation can fail; the message fits the string's own buffer, so building this
        // result allocates nothing.
        EvalConfig result;
        result.error = true;
        result.message = "out of memory";
        return result;
    }
}


OpenVPNClient::OpenVPNClient(std::unique_ptr<Session> session) : session_(std::move(session)) {}

OpenVPNClient::~OpenVPNClient() = default;

EvalConfig OpenVPNClient::eval_config(const Config& config) {
    EvalConfig result = evaluateProfile(config.content, init_.cryptoContext());
    if (result.error) {
        // A failed evaluation drops any configuration kept earlier, so connect refuses instead of
        // using the stale one.
        config_.reset();
    } else {
        config_ = config;
    }
    return result;
}

Status OpenVPNClient::provide_creds(const ProvideCreds& creds) {
    if (!config_) return Status{true, kConfigErrorStatus, "credentials before an evaluated configuration"};
    // Replaces earlier credentials; connect passes empty ones if none were given.
    creds_ = creds;
    return {};
}

Status OpenVPNClient::connect() {
    if (!config_) return Status{true, kConfigErrorStatus, "connect before an evaluated configuration"};
    return session_->run(*this, control_, *config_, creds_);
}

TransportStats OpenVPNClient::transport_stats() const {
    return TransportStats{counted(control_.bytesIn()), counted(control_.bytesOut())};
}

void OpenVPNClient::stop() { control_.stop(); }

void OpenVPNClient::pause(const std::string& reason) { control_.pause(reason); }

void OpenVPNClient::reconnect(int seconds) { control_.reconnect(seconds); }

}  // namespace ovpn::ClientAPI
