// A DNS server of the test's own on UDP port 53 of one of its network namespaces: it answers
// every A query with one address (other types with no records) and keeps the names it was asked,
// so that a test sees which server each query reached. Malformed queries get no answer.
// Threads: it serves on a thread of its own, which enters the namespace; names() may be called
// from any thread.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::tunnel::testing {

class DnsResponder {
public:
    explicit DnsResponder(std::array<std::uint8_t, 4> answer) : answer_(answer) {}
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;
    ~DnsResponder();

    // Listens on port 53 of every address of the namespace `namespaceName`.
    ::testing::AssertionResult start(const std::string& namespaceName);
    // The names asked so far, in the order they came, each once.
    std::vector<std::string> names() const;

private:
    void serve(int socket);

    std::array<std::uint8_t, 4> answer_;
    int stop_ = -1;  // an eventfd that ends the serving thread
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace quorvi::tunnel::testing
