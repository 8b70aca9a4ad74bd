/*
 * Implements the client callbacks for session tests by turning each tunnel-builder, socket-protect
 * and key-store call into a line of text appended to calls_, and by storing events and log lines
 * as they arrive. The connect thread writes through record(), event() and log(), and the test
 * thread reads copies through the accessors, all under one mutex. event() also wakes waitForEvent
 * through the condition variable. Each establish creates a datagram socket pair, returns one end
 * to the library and keeps the other in testEnds_; tunnelFd() reports the last of these and the
 * destructor closes them all. Builder calls that return bool answer true, except persist, which
 * answers false.
 */
#include "ovpn/tests/support/RecordingClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ovpn::testing {
namespace {

// These word forms go into the recorded text, so tests compare against strings such as "ipv6" and
// "net30=no".
std::string family(bool ipv6) { return ipv6 ? "ipv6" : "ipv4"; }
std::string yesNo(bool flag) { return flag ? "yes" : "no"; }

// The separator is added only once text is non-empty, so {"a","b"} gives "a b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
    return text;
}

// "servers=[10.8.0.1 fd00::1:53 domains=(a.test)] search=(b.test)"
std::string describe(const DnsOptions& options) {
    std::string text = "servers=[";
    for (std::size_t i = 0; i < options.servers.size(); ++i) {
        const DnsServer& server = options.servers[i];
        std::vector<std::string> addresses;
        for (const auto& address : server.addresses) {
            addresses.push_back(address.address + (address.port != 0 ? ":" + std::to_string(address.port) : ""));
        }
        // Servers after the first are preceded by ", ", while the addresses and domains within one
        // server are separated by spaces.
        text += (i == 0 ? "" : ", ") + joined(addresses) + " domains=(" + joined(server.domains) + ")";
    }
    return text + "] search=(" + joined(options.searchDomains) + ")";
}

}  // namespace

RecordingClient::RecordingClient(std::unique_ptr<ClientAPI::Session> session, bool pauseOnConnectionTimeout)
    : OpenVPNClient(std::move(session)), pauseOnConnectionTimeout_(pauseOnConnectionTimeout) {}

RecordingClient::~RecordingClient() {
    // Each successful establish adds one descriptor, so a session that establishes twice leaves
    // two to close here.
    for (int end : testEnds_) ::close(end);
}

// This takes mutex_ itself, so callers must not hold it when they call record(); the mutex is not
// recursive and would deadlock.
void RecordingClient::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// The accessors return copies taken under the lock, so a test can inspect them while the connect
// thread keeps appending.
std::vector<ClientAPI::Event> RecordingClient::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingClient::eventNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.name);
    return names;
}

std::vector<std::string> RecordingClient::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingClient::logLines() const {
    std::lock_guard lock(mutex_);
    return logLines_;
}

std::optional<ClientAPI::Event> RecordingClient::waitForEvent(const std::string& name,
                                                              std::chrono::milliseconds timeout,
                                                              std::size_t occurrence) const {
    std::unique_lock lock(mutex_);
    std::optional<ClientAPI::Event> found;
    // The predicate runs once up front and again on each notify from event(), so an event that was
    // already recorded is found at once. Counting starts again from the beginning of events_ on
    // each run. For example, with names [connected, reconnecting, connected] and occurrence 2, the
    // third entry is returned. Because seen is incremented before the comparison, occurrence 0
    // never matches and the call waits out the whole timeout.
    changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& event : events_) {
            if (event.name == name && ++seen == occurrence) {
                found = event;
                return true;
            }
        }
        return false;
    });
    // found is set only inside a predicate that returned true, so it stays empty when the timeout
    // passed first.
    return found;
}

int RecordingClient::tunnelFd() const {
    std::lock_guard lock(mutex_);
    return testEnds_.empty() ? -1 : testEnds_.back();
}

bool RecordingClient::tun_builder_new() {
    record("tun_builder_new()");
    return true;
}

bool RecordingClient::tun_builder_set_layer(int layer) {
    record("tun_builder_set_layer(" + std::to_string(layer) + ")");
    return true;
}

bool RecordingClient::tun_builder_set_remote_address(const std::string& address, bool ipv6) {
    record("tun_builder_set_remote_address(" + address + ", " + family(ipv6) + ")");
    return true;
}

bool RecordingClient::tun_builder_add_address(const std::string& address, int prefix_length,
                                              const std::string& gateway, bool ipv6, bool net30) {
    record("tun_builder_add_address(" + address + ", " + std::to_string(prefix_length) + ", " + gateway + ", " +
           family(ipv6) + ", net30=" + yesNo(net30) + ")");
    return true;
}

bool RecordingClient::tun_builder_reroute_gw(bool ipv4, bool ipv6, unsigned int flags) {
    record("tun_builder_reroute_gw(ipv4=" + yesNo(ipv4) + ", ipv6=" + yesNo(ipv6) + ", flags=" +
           std::to_string(flags) + ")");
    return true;
}

bool RecordingClient::tun_builder_add_route(const std::string& address, int prefix_length, int metric, bool ipv6) {
    record("tun_builder_add_route(" + address + ", " + std::to_string(prefix_length) + ", " + std::to_string(metric) +
           ", " + family(ipv6) + ")");
    return true;
}

bool RecordingClient::tun_builder_exclude_route(const std::string& address, int prefix_length, int metric,
                                                bool ipv6) {
    record("tun_builder_exclude_route(" + address + ", " + std::to_string(prefix_length) + ", " +
           std::to_string(metric) + ", " + family(ipv6) + ")");
    return true;
}

bool RecordingClient::tun_builder_set_dns_options(const DnsOptions& options) {
    record("tun_builder_set_dns_options(" + describe(options) + ")");
    return true;
}

bool RecordingClient::tun_builder_set_mtu(int mtu) {
    record("tun_builder_set_mtu(" + std::to_string(mtu) + ")");
    return true;
}

bool RecordingClient::tun_builder_set_session_name(const std::string& name) {
    record("tun_builder_set_session_name(" + name + ")");
    return true;
}

int RecordingClient::tun_builder_establish() {
    record("tun_builder_establish()");
    int ends[2];
    // A datagram pair keeps each write a separate read, which gives one packet per message.
    // CLOEXEC keeps both ends out of the processes the tests start. If socketpair fails, the call
    // is still recorded, but no end is kept and -1 goes back to the library.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    // The lock is taken only after record() has returned, because record() takes mutex_ itself.
    std::lock_guard lock(mutex_);
    testEnds_.push_back(ends[1]);
    return ends[0];
}

bool RecordingClient::tun_builder_persist() {
    record("tun_builder_persist()");
    return false;
}

void RecordingClient::tun_builder_teardown(bool disconnect) {
    record("tun_builder_teardown(disconnect=" + yesNo(disconnect) + ")");
}

bool RecordingClient::socket_protect(int socket, std::string remote, bool ipv6) {
    // The descriptor's number says nothing to a test; whether one was passed does.
    record("socket_protect(" + std::string(socket >= 0 ? "socket" : "no socket") + ", " + remote + ", " +
           family(ipv6) + ")");
    return true;
}

bool RecordingClient::pause_on_connection_timeout() {
    record("pause_on_connection_timeout()");
    // The answer is fixed at construction, so a test chooses this behaviour when it builds the
    // client.
    return pauseOnConnectionTimeout_;
}

void RecordingClient::event(const ClientAPI::Event& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // The notify happens after the lock is released, so woken waiters can take the lock at once.
    // log() and record() do not notify, so only new events can end a waitForEvent early.
    changed_.notify_all();
}

void RecordingClient::log(const ClientAPI::LogInfo& info) {
    std::lock_guard lock(mutex_);
    logLines_.push_back(info.text);
}

void RecordingClient::external_pki_cert_request(ClientAPI::ExternalPKICertRequest& request) {
    record("external_pki_cert_request()");
    request.error = true;
    request.errorText = "no external key store in this test";
}

void RecordingClient::external_pki_sign_request(ClientAPI::ExternalPKISignRequest& request) {
    record("external_pki_sign_request(" + request.algorithm + ")");
    request.error = true;
    request.errorText = "no external key store in this test";
}

}  // namespace ovpn::testing
