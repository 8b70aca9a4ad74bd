/*
 * Returns descriptor 3 only when LISTEN_PID names this process and LISTEN_FDS is at least one.
 * Each of the three variables is cleared either way.
 */
#include "tunnel/SocketActivation.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quorvi::tunnel {
namespace {

constexpr int kFirstPassedDescriptor = 3;

std::optional<long> number(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    long value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The whole text must be a number: trailing characters such as "12x" give none.
    if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> activatedSocket() {
    const auto pid = number(std::getenv("LISTEN_PID"));
    const auto count = number(std::getenv("LISTEN_FDS"));
    // The variables are meant for this process only, not for anything it starts.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!pid || *pid != getpid() || !count || *count < 1) return std::nullopt;
    return kFirstPassedDescriptor;
}

}  // namespace quorvi::tunnel
