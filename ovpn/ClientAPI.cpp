#include "ovpn/ClientAPI.h"

#include "ovpn/ConfigEvaluation.h"

namespace ovpn::ClientAPI {

EvalConfig OpenVPNClientHelper::eval_config(const Config& config) const noexcept {
    try {
        return evaluateProfile(config.content, init_);
    } catch (...) {
        // Only allocation can fail; the message fits the string's own buffer, so building this
        // result allocates nothing.
        EvalConfig result;
        result.error = true;
        result.message = "out of memory";
        return result;
    }
}

}  // namespace ovpn::ClientAPI
