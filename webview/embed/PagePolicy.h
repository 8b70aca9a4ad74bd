// The page's content security policy at build time. The shell's policy is served as a header; the
// page carries its own copy in a meta element, which differs only by 'self' in connect-src (a
// page served from a custom scheme cannot rely on the header alone while it is being developed).
// Any other difference fails the build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/Result.h"

namespace quorvi::embed {

// The content of the page's <meta http-equiv="Content-Security-Policy"> element.
Result<std::string> meta_policy(std::string_view html);

// Fails with the difference when the meta copy is not the header policy plus connect-src 'self'.
Result<void> check_meta_policy(std::string_view headerPolicy, std::string_view metaPolicy);

// The header served with an HTML file: script-src gains the injected scripts' digests.
std::string served_policy(std::string_view headerPolicy, const std::vector<std::string>& scriptDigests);

// "'sha256-<base64>'" for a script's exact text.
std::string script_digest(std::string_view script);

// Brotli at its best quality; the shell decompresses at serve time.
std::string brotli_compress(std::string_view data);

}  // namespace quorvi::embed
