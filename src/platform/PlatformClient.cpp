#include "src/platform/PlatformClient.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "platform/PlatformRequest.h"
#include "src/platform/ReplyChannel.h"

namespace quorvi {

namespace {

using Channel = ReplyChannel<PlatformResult>;

// The request's context: the sending side and nothing else. The platform layer owns it from the
// call to the completion, which frees it.
struct RequestContext {
    Channel::Sender sender;
};

}  // namespace

std::string PlatformClient::request_text(std::string_view method, const nlohmann::json& params) {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["method"] = std::string(method);
    envelope["params"] = params;
    return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<PlatformResult> PlatformClient::request(std::string method, nlohmann::json params) {
    std::string text = request_text(method, params);
    // The JSON writer escapes U+0000, so this only guards the C boundary against a defect.
    if (text.find('\0') != std::string::npos) co_return shellFailure(kInvalidRequest);

    auto [sender, receiver] = Channel::make();
    auto* context = new RequestContext{std::move(sender)};
    platform_request(text.c_str(), context, &PlatformClient::on_response);

    std::error_code error;
    auto result = co_await receiver.wait(asio::redirect_error(asio::use_awaitable, error));
    // An abandoned request ends its task here; the later completion finds the channel closed.
    if (error == asio::error::operation_aborted) throw std::system_error(error);
    if (error || !result) co_return shellFailure(kPlatformStopped);
    co_return std::move(*result);
}

PlatformResult PlatformClient::parse_response(std::string_view response) {
    if (!g_utf8_validate_len(response.data(), response.size(), nullptr)) return shellFailure(kInvalidText);
    auto value = nlohmann::json::parse(response, nullptr, false);
    if (value.is_discarded()) return shellFailure(kInvalidResponse);
    if (value.is_object()) {
        if (auto error = value.find("error"); error != value.end() && error->is_string()) {
            return shellFailure(error->get<std::string>());
        }
        if (auto result = value.find("result"); result != value.end()) return std::move(*result);
    }
    return shellFailure(kIncompleteResponse);
}

void PlatformClient::on_response(void* context, const char* response) noexcept {
    std::unique_ptr<RequestContext> owned(static_cast<RequestContext*>(context));
    owned->sender.send(parse_response(std::string_view(response, std::strlen(response))));
}

}  // namespace quorvi
