// The records' JSON with failures as values: the reader's and the writer's own errors travel as
// their description. Texts are read by the bounded parseJSON of system/JSONReading.h; JSON is
// always written compactly.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "system/JSONReading.h"
#include "system/Result.h"

namespace quorvi {

Result<std::string> encodeJSON(const nlohmann::json& value);

// Reads a record (or a list of records) strictly, by its from_json.
template <typename T>
Result<T> decodeJSON(const nlohmann::json& json) {
    try {
        return json.get<T>();
    } catch (const nlohmann::json::exception& error) {
        return jsonFailure(error);
    }
}

// A record, or a list of records, as a generic JSON value: written compactly exactly as it would
// go to a file, then read back, so the result has exactly the keys of the record's JSON form.
template <typename T>
Result<nlohmann::json> toJSONObject(const T& value) {
    auto text = encodeJSON(nlohmann::json(value));
    if (!text) return text.failure();
    return parseJSON(*text);
}

}  // namespace quorvi
