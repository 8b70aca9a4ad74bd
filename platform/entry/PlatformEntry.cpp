#include "platform/entry/PlatformEntry.h"

#include "platform/records/AppFailure.h"
#include "platform/records/JSONCoding.h"
#include "system/Utf8.h"

namespace quorvi {
namespace {

constexpr const char* kInvalidRequest = "Invalid platform request.";

}  // namespace

void PlatformEntry::request(std::string text, void* context, PlatformCompletion completion) {
    spawn(services_.queue, answer(std::move(text), context, completion));
}

Result<nlohmann::json> PlatformEntry::readRequest(const std::string& text) {
    auto read = parseJSON(text);
    // Nesting beyond the reader's bound is no request this layer has: it is refused as such.
    if (!read && read.failure().code == kJSONTooDeepCode) return AppFailure(kInvalidRequest);
    if (!read || read->is_object() || read->is_array()) return read;
    // nlohmann accepts a bare scalar; the reader the platform layer is written for refuses it,
    // and so do we, in the reader's own terms.
    const auto start = text.find_first_not_of(" \t\r\n");
    const auto error = nlohmann::json::parse_error::create(
        101, start + 1, "syntax error while parsing value - the top-level value must be an object or an array",
        nullptr);
    return jsonFailure(error);
}

std::string PlatformEntry::response(const Result<nlohmann::json>& outcome) {
    const nlohmann::json envelope = outcome ? nlohmann::json{{"result", outcome.value()}}
                                            : nlohmann::json{{"error", repairedUTF8(outcome.failure().description)}};
    auto text = encodeJSON(envelope);
    return text ? std::move(*text) : std::string(kInvalidPlatformResponse);
}

Task<Result<nlohmann::json>> PlatformEntry::outcome(const std::string& text) {
    auto read = readRequest(text);
    if (!read) co_return read.failure();
    nlohmann::json envelope = nlohmann::json::object();
    if (read->is_object()) envelope = std::move(*read);
    auto method = envelope.find("method");
    if (method == envelope.end() || !method->is_string()) co_return AppFailure(kInvalidRequest);
    if (!sharedBridge_) {
        auto created = PlatformBridge::create(services_);
        if (!created) co_return created.failure();
        sharedBridge_ = std::move(*created);
    }
    // Coroutine arguments are built as named values first: GCC 12 mishandles temporaries made by a
    // conditional expression inside co_await.
    std::string name = method->get<std::string>();
    nlohmann::json params = nlohmann::json::object();
    if (auto given = envelope.find("params"); given != envelope.end() && given->is_object()) params = *given;
    co_return co_await sharedBridge_->handle(std::move(name), std::move(params));
}

Task<void> PlatformEntry::answer(std::string text, void* context, PlatformCompletion completion) {
    Result<nlohmann::json> answered = co_await outcome(text);
    const std::string reply = response(answered);
    completion(context, reply.c_str());
}

}  // namespace quorvi
