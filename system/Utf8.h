// Well-formed UTF-8, the one check every layer applies to text from outside: profile files, the
// keychain's bytes and the texts our client library hands over.
#pragma once

#include <string_view>

namespace quorvi {

// No overlong forms, surrogates or code points above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

}  // namespace quorvi
