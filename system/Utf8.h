// Well-formed UTF-8, the one check every layer applies to text from outside: profile files, the
// keychain's bytes and the texts our client library hands over.
#pragma once

#include <string>
#include <string_view>

namespace quorvi {

// No overlong forms, surrogates or code points above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, for text from outside that is
// shown rather than checked: an error text quoting a file's bytes must still be writable as JSON.
std::string repairedUTF8(std::string_view bytes);

}  // namespace quorvi
