// A text that may hold a secret (a password, a profile with its inline key), wiped with
// OPENSSL_cleanse when it goes: for the copies a worker thread keeps for itself. Neither copied
// nor moved, so no unwiped copy is left behind; share it through a shared_ptr.
// Thread: whoever holds it; read-only after construction.
#pragma once

#include <string>

#include <openssl/crypto.h>

namespace ovpn {

struct WipedText {
    explicit WipedText(std::string content) : text(std::move(content)) {}
    ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    std::string text;
};

}  // namespace ovpn
