/*
 * Keeps one process-wide OpenSSL library context behind a mutex-guarded holder count. Each Init
 * adds a holder. cryptoContext builds the context and loads its two providers on the first call
 * after it is found null. The destructor that brings the count to zero unloads the providers and
 * frees the context, so a later cryptoContext call builds it afresh.
 */
#include "ovpn/InitProcess.h"

#include <cstddef>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace ovpn::InitProcess {
namespace {

struct ProcessState {
    std::mutex mutex;
    std::size_t holders = 0;
    OSSL_LIB_CTX* context = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
};

// Never destroyed, so an Init released during static destruction still finds it.
ProcessState& state() {
    static auto* processState = new ProcessState;
    return *processState;
}

// Expects the mutex held. Providers go before the context they were loaded into, and null pointers
// are skipped. Resetting the fields lets cryptoContext rebuild everything.
void releaseContext(ProcessState& s) {
    if (s.legacyProvider != nullptr) OSSL_PROVIDER_unload(s.legacyProvider);
    if (s.defaultProvider != nullptr) OSSL_PROVIDER_unload(s.defaultProvider);
    if (s.context != nullptr) OSSL_LIB_CTX_free(s.context);
    s.legacyProvider = nullptr;
    s.defaultProvider = nullptr;
    s.context = nullptr;
}

}  // namespace

Init::Init() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.holders;
}

Init::~Init() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (--s.holders == 0) releaseContext(s);
}

OSSL_LIB_CTX* Init::cryptoContext() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.context == nullptr) {
        s.context = OSSL_LIB_CTX_new();
        // Nothing is stored on failure, so the next call tries again.
        if (s.context == nullptr) return nullptr;
        // A missing legacy module only costs the RC2/3DES bundles: they then fail to evaluate.
        s.defaultProvider = OSSL_PROVIDER_load(s.context, "default");
        s.legacyProvider = OSSL_PROVIDER_load(s.context, "legacy");
    }
    return s.context;
}

}  // namespace ovpn::InitProcess
