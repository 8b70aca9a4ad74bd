// Host-name resolution for the connection's event loop. The system resolver blocks for as long
// as the name servers take, so it runs on a thread of its own; its answer is posted to the loop,
// and a loop that has finished meanwhile (a stop) never runs it. Addresses written as such are
// answered without a thread.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovpn::transport {

// The host's addresses in the system's order, without repeats; empty when the name does not
// resolve. `done` runs on `io`'s thread.
void resolveHost(const std::shared_ptr<asio::io_context>& io, const std::string& host,
                 std::function<void(std::vector<asio::ip::address>)> done);

}  // namespace ovpn::transport
