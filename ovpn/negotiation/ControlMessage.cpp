/*
 * Splits a control message at its first comma and matches the part before it against a fixed
 * keyword table, returning the kind together with the text after the comma.
 */
#include "ovpn/negotiation/ControlMessage.h"

#include <array>
#include <utility>

namespace ovpn::negotiation {
namespace {

constexpr std::array<std::pair<std::string_view, ControlMessageKind>, 8> kKeywords = {{
    {"PUSH_REPLY", ControlMessageKind::pushReply},
    {"AUTH_FAILED", ControlMessageKind::authFailed},
    {"AUTH_PENDING", ControlMessageKind::authPending},
    {"RESTART", ControlMessageKind::restart},
    {"HALT", ControlMessageKind::halt},
    {"EXIT", ControlMessageKind::exit},
    {"INFO", ControlMessageKind::info},
    {"INFO_PRE", ControlMessageKind::infoPre},
}};

}  // namespace

ControlMessage classifyControlMessage(std::string_view message) {
    while (!message.empty() && message.back() == '\0') message.remove_suffix(1);
    const std::size_t comma = message.find(',');
    const std::string_view keyword = message.substr(0, comma);
    const std::string_view rest = comma == std::string_view::npos ? std::string_view() : message.substr(comma + 1);
    for (const auto& [name, kind] : kKeywords) {
        // Keywords are compared whole, so "INFO" does not match "INFO_PRE"; a message with no
        // comma gives an empty text.
        if (keyword == name) return {kind, std::string(rest)};
    }
    // Unknown messages keep their full text, minus the trailing NULs, so nothing is lost.
    return {ControlMessageKind::unknown, std::string(message)};
}

}  // namespace ovpn::negotiation
