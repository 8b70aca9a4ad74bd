/*
 * Unit tests for the build-time policy helpers, the embedded asset server, the page-origin check
 * and the accelerator parser. Each test calls the functions directly with literal inputs, with no
 * window or main loop.
 */
#include <gtest/gtest.h>

#include "webview/Accelerator.h"
#include "webview/AssetServer.h"
#include "webview/Origin.h"
#include "webview/embed/PagePolicy.h"

namespace quorvi {
namespace {

using namespace quorvi::embed;
using namespace quorvi::webview;

// Shaped like the shell's header policy. Its connect-src lacks 'self', which the tests add to form
// the page's meta copy.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src qvipc: qvipc://localhost; object-src 'none'; base-uri 'none'; form-action 'none'";

TEST(PagePolicyTest, TheMetaCopyMayDifferOnlyBySelfInConnectSrc) {
    std::string meta =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "connect-src 'self' qvipc: qvipc://localhost; object-src 'none'; base-uri 'none'; form-action 'none'";
    EXPECT_TRUE(check_meta_policy(kPolicy, meta));
    // Each pair replaces the first occurrence of its first text in the accepted meta copy. Any
    // change must fail the check, even one trailing space or a removed 'self'.
    const std::pair<const char*, const char*> differences[] = {
        {"connect-src 'self' qvipc:", "connect-src 'self' qvipc: "},
        {"connect-src 'self' ", "connect-src "},
        {"img-src 'self' data:", "img-src 'self' data: https:"},
        {"; form-action 'none'", ""},
        {"script-src 'self'", "script-src 'self' 'unsafe-inline'"},
    };
    for (auto [from, to] : differences) {
        std::string changed = meta;
        changed.replace(changed.find(from), std::string(from).size(), to);
        EXPECT_FALSE(check_meta_policy(kPolicy, changed)) << changed;
    }
}

TEST(PagePolicyTest, FindsTheMetaElementAndAddsDigestsOnlyToScriptSrc) {
    // The charset meta before the policy element must not be matched, and the &#39; quotes must
    // come back as plain quotes.
    auto meta = meta_policy(R"(<head><meta charset="UTF-8"><meta http-equiv="Content-Security-Policy" content="default-src &#39;self&#39;"></head>)");
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, "default-src 'self'");
    EXPECT_FALSE(meta_policy("<head></head>"));
    auto served = served_policy(kPolicy, {"'sha256-a'", "'sha256-b'"});
    // Finding the digests between script-src and style-src shows they were added to script-src
    // alone.
    EXPECT_NE(served.find("; script-src 'self' 'sha256-a' 'sha256-b'; style-src"), std::string::npos);
}

TEST(PagePolicyTest, ScriptDigestsAreSha256InBase64) {
    // SHA-256 of the empty text.
    EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // 44 is the base64 length of any 32-byte digest, so the length does not depend on the text.
    EXPECT_EQ(script_digest("x").size(), std::string("'sha256-'").size() + 44);
}

TEST(AssetServerTest, ServesTheEmbeddedPageDecompressedWithTypesAndPolicy) {
    auto index = serve_asset(kEmbeddedPage, "/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mimeType, "text/html");
    EXPECT_NE(index->body.find("<div id=\"root\"></div>"), std::string::npos);
    // Only the HTML page is served with a policy, and its script-src already carries a digest.
    EXPECT_TRUE(index->policy.starts_with("default-src 'self'; script-src 'self' 'sha256-"));
    auto script = serve_asset(kEmbeddedPage, "/assets/page.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->mimeType, "text/javascript");
    EXPECT_TRUE(script->policy.empty());
    // Both an unknown file and a path containing .. must be refused.
    EXPECT_FALSE(serve_asset(kEmbeddedPage, "/missing.js"));
    EXPECT_FALSE(serve_asset(kEmbeddedPage, "/assets/../index.html"));
}

TEST(AssetServerTest, CompressionRoundTripsAndDamageIsAFailure) {
    // A long run of one byte with a different tail. Cutting the compressed bytes in half must make
    // decompression fail rather than return partial text.
    std::string text(100000, 'q');
    text += "end";
    auto packed = brotli_compress(text);
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    auto unpacked = brotli_decompress(bytes);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(*unpacked, text);
    EXPECT_FALSE(brotli_decompress(bytes.first(bytes.size() / 2)));
}

TEST(OriginTest, OnlyQvLocalhostIsThePageOrigin) {
    // Scheme and host compare without regard to case, and a port, user, query or fragment is
    // allowed. The host must be exactly localhost and the scheme exactly qv.
    const std::pair<const char*, bool> cases[] = {
        {"qv://localhost/index.html", true}, {"QV://LOCALHOST:9/x?y#z", true}, {"qv://user@localhost/", true},
        {"qv://localhost.evil/", false},     {"qvipc://localhost/", false},     {"https://localhost/", false},
        {"http://app.localhost/", false},    {"file:///etc/passwd", false},     {"", false},
        {"not a url", false},
    };
    for (auto [address, expected] : cases) EXPECT_EQ(is_page_origin(address), expected) << address;
}

TEST(AcceleratorTest, ParsesTheShellSyntax) {
    // CmdOrCtrl means the Control modifier, and a capital letter gives the lowercase key value.
    EXPECT_EQ(parse_accelerator("CmdOrCtrl+Q"), (Accelerator{GDK_KEY_q, GDK_CONTROL_MASK}));
    EXPECT_EQ(parse_accelerator("CmdOrCtrl+0"), (Accelerator{GDK_KEY_0, GDK_CONTROL_MASK}));
    EXPECT_EQ(parse_accelerator("Shift+Ctrl+z"), (Accelerator{GDK_KEY_z, GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK)}));
    EXPECT_EQ(parse_accelerator("F5"), (Accelerator{GDK_KEY_F5, GdkModifierType(0)}));
    // An empty text, a missing key, an unknown modifier and an unknown key name must all fail.
    for (auto text : {"", "CmdOrCtrl+", "Hyper+Q", "CmdOrCtrl+NoSuchKey"}) EXPECT_FALSE(parse_accelerator(text)) << text;
}

}  // namespace
}  // namespace quorvi
