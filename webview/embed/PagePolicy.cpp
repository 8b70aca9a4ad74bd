/*
 * Builds and checks the page's content security policy text at build time. meta_policy pulls the
 * policy out of index.html, and check_meta_policy compares it with the shell's header policy.
 * served_policy adds script_digest values to script-src, and brotli_compress packs assets.
 * Policies are handled as directive strings split on "; " and joined back the same way, so every
 * comparison is exact text, spacing included.
 */
#include "webview/embed/PagePolicy.h"

#include <regex>
#include <sstream>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quorvi::embed {

namespace {

Failure policyFailure(std::string message) { return Failure{"com.quorvi.vpn.embed", 1, std::move(message)}; }

// Splits only on a semicolon followed by one space. For example, "a; b" gives {"a", "b"}, an empty
// policy gives one empty directive, and a trailing "; " adds an empty last one.
std::vector<std::string> directives(std::string_view policy) {
    std::vector<std::string> result;
    std::string text(policy);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find("; ", start);
        result.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return result;
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

}  // namespace

Result<std::string> meta_policy(std::string_view html) {
    // The pattern is static so it is compiled once. It needs http-equiv before content and double
    // quotes around the value, and only the first match is used.
    static const std::regex meta(
        R"re(<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"\s*/?>)re", std::regex::icase);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(html.begin(), html.end(), match, meta)) {
        return policyFailure("index.html has no Content-Security-Policy meta element.");
    }
    std::string content = match[1].str();
    // The only entity a policy meta needs: the quotes around 'self' may be written as &#39;.
    for (std::size_t at; (at = content.find("&#39;")) != std::string::npos;) content.replace(at, 5, "'");
    return content;
}

Result<void> check_meta_policy(std::string_view headerPolicy, std::string_view metaPolicy) {
    auto expected = directives(headerPolicy);
    for (auto& directive : expected) {
        if (directive.starts_with("connect-src ")) directive.insert(12, "'self' ");
    }
    if (join(expected) == metaPolicy) return {};
    return policyFailure("The page's meta policy \"" + std::string(metaPolicy) + "\" differs from the shell's \"" +
                         join(expected) + "\".");
}

std::string served_policy(std::string_view headerPolicy, const std::vector<std::string>& scriptDigests) {
    auto parts = directives(headerPolicy);
    for (auto& directive : parts) {
        // Digests are appended in the order given: "script-src 'self'" with 'sha256-a' and
        // 'sha256-b' becomes "script-src 'self' 'sha256-a' 'sha256-b'".
        if (directive.starts_with("script-src")) {
            for (const auto& digest : scriptDigests) directive += " " + digest;
        }
    }
    return join(parts);
}

std::string script_digest(std::string_view script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // 32 digest bytes need 4 * 11 = 44 base64 characters, padding included, plus one for the
    // terminator that EVP_EncodeBlock writes; the returned length leaves the terminator out.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), length) + "'";
}

std::string brotli_compress(std::string_view data) {
    // The buffer is sized to Brotli's worst case first, then shrunk to the size the encoder
    // reports back through size.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

}  // namespace quorvi::embed
