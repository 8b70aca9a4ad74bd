// Key material for the data channel's tests, benchmark and fuzz target: a fixed pattern, and
// the server's view of it (the two slots exchanged), so a "server" key opens what the client
// key seals and the other way round.
#pragma once

#include <algorithm>

#include "ovpn/data/DataCipher.h"

namespace ovpn::data {

inline KeyMaterial testKeyMaterial() {
    KeyMaterial material;
    for (std::size_t i = 0; i < material.size(); ++i) {
        material[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return material;
}

inline KeyMaterial serverView(const KeyMaterial& material) {
    KeyMaterial swapped;
    std::copy(material.begin() + kKeySlotSize, material.end(), swapped.begin());
    std::copy(material.begin(), material.begin() + kKeySlotSize, swapped.begin() + kKeySlotSize);
    return swapped;
}

}  // namespace ovpn::data
