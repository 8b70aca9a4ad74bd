#include "ovpn/session/TlsPreparation.h"

#include <openssl/crypto.h>

#include "ovpn/StoppableWork.h"
#include "ovpn/WipedText.h"

namespace ovpn::session {
namespace {

// The options carry the inline key: the step's copy is wiped too.
struct OptionsCopy {
    explicit OptionsCopy(const OptionList& options) : list(options) {}
    ~OptionsCopy() {
        for (ProfileOption& option : list.options) {
            for (std::string& arg : option.args) OPENSSL_cleanse(arg.data(), arg.size());
        }
    }
    OptionsCopy(const OptionsCopy&) = delete;
    OptionsCopy& operator=(const OptionsCopy&) = delete;
    OptionList list;
};

}  // namespace

std::optional<TlsPreparation> prepareTlsUnlessStopped(const OptionList& options, const std::string& privateKeyPassword,
                                                      SessionControl& control) {
    auto ownOptions = std::make_shared<const OptionsCopy>(options);
    auto ownPassword = std::make_shared<const WipedText>(privateKeyPassword);
    auto prepared = runUnlessStopped<TlsPreparation>(
        control, [ownOptions = std::move(ownOptions), ownPassword = std::move(ownPassword)](const InitProcess::Init& init) {
            return tls::TlsContext::fromProfile(ownOptions->list, ownPassword->text, init.cryptoContext());
        });
    if (!prepared && !control.stopped()) {
        // The step threw (out of memory): a failure of its own, not a stop.
        return TlsPreparation{tls::TlsFailure{tls::TlsFailureKind::handshake, "the TLS context could not be built"}};
    }
    return prepared;
}

}  // namespace ovpn::session
