/*
 * Checks a request line in a fixed order: size, JSON, object, integer id, known method name, and
 * then the params of `start` and `message`. Each failure becomes a malformedRequest refusal, which
 * carries the id once the id has been read. Params of the other methods are not looked at.
 */
#include "tunnel/HostRequest.h"

#include <algorithm>
#include <array>
#include <utility>

#include "system/JSONReading.h"
#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnel {
namespace {

using tunnelhost::HostError;
using tunnelhost::hostFailure;

constexpr const char* kTooLarge = "The request is too large.";
constexpr const char* kNotJSON = "The request is not valid JSON.";
constexpr const char* kNotAnObject = "The request is not a JSON object.";
constexpr const char* kNoId = "The request has no numeric id.";
constexpr const char* kUnknownMethod = "The request names no method this host knows.";
constexpr const char* kNoParams = "The request's params are missing or malformed.";

// Pairs each wire name with its HostMethod; the table is searched in order.
struct MethodName {
    const char* name;
    HostMethod method;
};
constexpr std::array<MethodName, 6> kMethods = {{
    {tunnelhost::method::start, HostMethod::start},
    {tunnelhost::method::stop, HostMethod::stop},
    {tunnelhost::method::status, HostMethod::status},
    {tunnelhost::method::message, HostMethod::message},
    {tunnelhost::method::lastDisconnectError, HostMethod::lastDisconnectError},
    {tunnelhost::method::subscribe, HostMethod::subscribe},
}};

RefusedRequest refused(nlohmann::json id, const char* text) {
    return RefusedRequest{std::move(id), hostFailure(HostError::malformedRequest, text)};
}

}  // namespace

Failure requestTooLarge() { return hostFailure(HostError::malformedRequest, kTooLarge); }

std::variant<HostRequest, RefusedRequest> readHostRequest(std::string_view line) {
    // The length is checked before parsing, so an oversized line is never turned into JSON. Its
    // refusal has a null id.
    if (line.size() > tunnelhost::kMaxRequestBytes) return RefusedRequest{nullptr, requestTooLarge()};
    auto parsed = parseJSON(line);
    if (!parsed) return refused(nullptr, kNotJSON);
    const nlohmann::json& value = *parsed;
    if (!value.is_object()) return refused(nullptr, kNotAnObject);

    const auto id = value.find("id");
    // A fractional id such as 1.5, or a string id, is refused. The id is kept as JSON, so the
    // reply repeats it unchanged.
    if (id == value.end() || !id->is_number_integer()) return refused(nullptr, kNoId);
    HostRequest request;
    request.id = *id;

    const auto method = value.find("method");
    // A method that is missing or not a string is reported as unknown, with the id already read.
    if (method == value.end() || !method->is_string()) return refused(request.id, kUnknownMethod);
    const auto known = std::find_if(kMethods.begin(), kMethods.end(),
                                    [&](const MethodName& entry) { return *method == entry.name; });
    if (known == kMethods.end()) return refused(request.id, kUnknownMethod);
    request.method = known->method;

    const auto params = value.find("params");
    // `start` needs a params object holding a protocol that `decodeProtocol` accepts and an
    // options object. The protocol is only checked; only the options are kept.
    if (request.method == HostMethod::start) {
        if (params == value.end() || !params->is_object()) return refused(request.id, kNoParams);
        const auto protocol = params->find("protocol");
        const auto options = params->find("options");
        if (protocol == params->end() || !tunnelhost::decodeProtocol(*protocol) || options == params->end() ||
            !options->is_object()) {
            return refused(request.id, kNoParams);
        }
        request.options = *options;
    } else if (request.method == HostMethod::message) {
        if (params == value.end() || !params->is_object()) return refused(request.id, kNoParams);
        const auto message = params->find("message");
        if (message == params->end() || !message->is_string()) return refused(request.id, kNoParams);
        request.message = message->get<std::string>();
    }
    return request;
}

}  // namespace quorvi::tunnel
