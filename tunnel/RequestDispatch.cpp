/*
 * Turns one decoded socket request into its reply object. The access check runs first, against the
 * ownership of the moment: the stored owner and whether the host is running. A refusal becomes an
 * error reply at once. Otherwise the switch hands the request to the tunnel and wraps what comes
 * back with resultReply or errorReply. Only start changes owner_.
 */
#include "tunnel/RequestDispatch.h"

#include <utility>

#include "system/TunnelHostProtocol.h"

namespace quorvi::tunnel {

nlohmann::json resultReply(const nlohmann::json& id, nlohmann::json result) {
    return {{"id", id}, {"result", std::move(result)}};
}

nlohmann::json errorReply(const nlohmann::json& id, const Failure& failure) {
    return {{"id", id}, {"error", tunnelhost::encodeFailure(failure)}};
}

nlohmann::json RequestDispatch::answer(const HostRequest& request, uid_t peer) {
    if (auto refusal = checkAccess(request.method, peer, ownership())) return errorReply(request.id, *refusal);
    switch (request.method) {
        case HostMethod::start: {
            // The owner is known before the start's first status notification goes out.
            const auto previousOwner = std::exchange(owner_, peer);
            auto started = host_.start(request.options);
            if (!started) {
                owner_ = previousOwner;
                return errorReply(request.id, started.failure());
            }
            return resultReply(request.id, nullptr);
        }
        case HostMethod::stop:
            host_.stop();
            return resultReply(request.id, nullptr);
        case HostMethod::status:
            return resultReply(request.id, tunnelhost::encodeStatus(host_.status()));
        case HostMethod::message: {
            const auto reply = host_.answerProviderMessage(request.message);
            // A message the host does not know gives a null reply, not an error.
            return resultReply(request.id, {{"reply", reply ? nlohmann::json(*reply) : nlohmann::json(nullptr)}});
        }
        case HostMethod::lastDisconnectError: {
            const auto& error = host_.lastDisconnectError();
            return resultReply(request.id, {{"error", error ? tunnelhost::encodeFailure(*error) : nlohmann::json(nullptr)}});
        }
        case HostMethod::subscribe:
            return resultReply(request.id, nullptr);
    }
    // Reached only for a method value outside the enumerators listed above.
    return resultReply(request.id, nullptr);
}

}  // namespace quorvi::tunnel
