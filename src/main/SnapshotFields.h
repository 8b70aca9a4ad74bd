// Tolerant reads of a snapshot, which may have any shape: a member that is missing, whose parent
// is not an object, or that has another type reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvi {

// snapshot[parent][key] as it is, or null when it or its parent is missing.
inline const nlohmann::json& snapshot_member(const nlohmann::json& snapshot, std::string_view parent,
                                             std::string_view key) {
    static const nlohmann::json absent;
    if (!snapshot.is_object()) return absent;
    auto outer = snapshot.find(parent);
    if (outer == snapshot.end() || !outer->is_object()) return absent;
    auto inner = outer->find(key);
    return inner == outer->end() ? absent : *inner;
}

inline std::optional<std::string> snapshot_text(const nlohmann::json& snapshot, std::string_view parent,
                                                std::string_view key) {
    const auto& value = snapshot_member(snapshot, parent, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace quorvi
