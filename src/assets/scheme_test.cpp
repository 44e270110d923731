/*
 * Tests request answering end to end on the packaged table. Each case gives a raw request path,
 * the fixture whose bytes must come back, and the media type expected both as the field and as the
 * Content-Type header. The cases trace the lookup order: exact key, then path plus ".html", then
 * path plus "/index.html", then "/index.html". Separate tests check that the policy admits only
 * the table's scripts and names no other source, and that percentDecode replaces byte sequences
 * that are not UTF-8.
 */
#include "src/assets/scheme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvant::assets {
namespace {

const std::filesystem::path FIXTURE = QV_FIXTURE_DIR;

std::string fixture(const char* name) {
    std::ifstream in(FIXTURE / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string header(const AssetResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    // A sentinel no real header value equals, so a missing header fails the comparison instead of
    // matching an empty expectation.
    return "(absent)";
}

struct RequestCase {
    const char* path;
    const char* servedFile;  // fixture file whose bytes come back
    const char* mediaType;
};

TEST(AnswerRequest, FindsTheAssetOrFallsBackToThePage) {
    // Traced examples: "/docs/" decodes to "docs/", and "/docs/", "/docs/.html" and
    // "/docs//index.html" all miss, so index.html comes back. "/missing.js" also gets index.html,
    // but labelled text/javascript, because without an image signature the type follows the
    // requested path's extension.
    const RequestCase cases[] = {
        {"", "index.html", "text/html"},
        {"/", "index.html", "text/html"},
        {"/index.html", "index.html", "text/html"},
        {"/wallet", "index.html", "text/html"},          // unknown, no extension
        {"/deep/unknown/route", "index.html", "text/html"},
        {"/about", "about.html", "text/html"},            // path + ".html"
        {"/docs", "docs/index.html", "text/html"},        // path + "/index.html"
        {"/docs/", "index.html", "text/html"},            // "docs/" + "/index.html" is no key
        {"/usdg_logo.png", "usdg_logo.png", "image/png"},
        {"/usdg%5Flogo.png", "usdg_logo.png", "image/png"},  // percent-encoded underscore
        {"/usdg%5flogo.png", "usdg_logo.png", "image/png"},
        {"/photo.jpeg", "photo.jpeg", "image/jpeg"},
        {"/assets/app-abc.js", "assets/app-abc.js", "text/javascript"},
        {"/assets/style-abc.css", "assets/style-abc.css", "text/css"},
        {"/missing.png", "index.html", "text/html"},      // other extension: the page, as HTML
        {"/missing.js", "index.html", "text/javascript"}, // the type follows the requested path
        {"/%FF%FE", "index.html", "text/html"},           // not UTF-8: replacement characters, no match
        {"/Index.html", "index.html", "text/html"},       // case-sensitive: falls back
    };
    const AssetTable& table = packagedAssets();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths go in still percent-encoded, as the scheme handler passes them, so decoding is
        // part of what each case checks.
        const AssetResponse response = answerRequest(table, c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.mediaType, c.mediaType);
        EXPECT_EQ(response.body, fixture(c.servedFile));
        EXPECT_EQ(header(response, "Content-Type"), c.mediaType);
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "quorvant://localhost");
        // The expected policy is a fresh call, so this only checks that the header carries it; its
        // contents are checked in the next test.
        EXPECT_EQ(header(response, "Content-Security-Policy"), contentSecurityPolicy(table));
        // Exactly three headers, so a header added to responses must also be added here.
        EXPECT_EQ(response.headers.size(), 3u);
    }
}

TEST(ContentSecurityPolicy, AllowsOnlyTheTablesScriptsAndNamesNoOtherOrigin) {
    const AssetTable& table = packagedAssets();
    const std::string policy = contentSecurityPolicy(table);
    std::string scripts = "script-src 'self'";
    for (const auto hash : table.scriptHashes) scripts += " " + std::string(hash);
    // The trailing semicolon shows the hash list closes script-src, with no further script source
    // after the table's hashes.
    EXPECT_NE(policy.find(scripts + ";"), std::string::npos) << policy;
    // Two hashes, matching the two script fixtures the asset table test hashes with node.
    ASSERT_EQ(table.scriptHashes.size(), 2u);
    // The semicolon after "style-src 'self'" makes sure no second style source follows it.
    for (const char* part :
         {"default-src 'none'", "style-src 'self';", "font-src 'none'",
          "img-src 'self' data:", "connect-src 'none'", "object-src 'none'", "frame-ancestors 'none'"}) {
        EXPECT_NE(policy.find(part), std::string::npos) << part;
    }
    // "*" rules out wildcard hosts, while "http" and "//" rule out any scheme-qualified or host
    // source.
    for (const char* absent : {"unsafe-inline", "unsafe-eval", "*", "http", "//", "blob:"}) {
        EXPECT_EQ(policy.find(absent), std::string::npos) << absent;
    }
}

TEST(PercentDecode, DecodesBytesAndReplacesWhatIsNotUtf8) {
    // An escape needs two hex digits after '%': in "%zz%4" neither qualifies and the text passes
    // through unchanged. The replacement counts, one for a cut sequence and one per byte for a
    // surrogate or overlong form, follow net::validUtf8.
    const std::pair<const char*, const char*> cases[] = {
        {"/usdg%5Flogo.png", "/usdg_logo.png"},
        {"%C3%A9t%C3%A9", "\u00E9t\u00E9"},
        {"%zz%4", "%zz%4"},
        {"100%", "100%"},
        {"%FF", "\uFFFD"},
        {"a%E2%82b", "a\uFFFDb"},                 // truncated sequence: one replacement
        {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},      // surrogate: each byte replaced
        {"%C0%AF", "\uFFFD\uFFFD"},               // overlong
        {"%F0%9F%98%80", "\U0001F600"},
        {"plain/path.js", "plain/path.js"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(percentDecode(in), out) << in;
    }
}

}  // namespace
}  // namespace quorvant::assets
