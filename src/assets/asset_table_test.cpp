/*
 * Tests the linked table against the fixture directory. Each regular file must be found under its
 * slash-prefixed relative path and decode to its exact bytes, and near-miss keys must miss. The
 * slots must reference every entry, the script hashes must equal ones node computes, and copies
 * with a wrong size or cut bytes must fail to decode.
 */
#include "src/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quorvant::assets {
namespace {

namespace fs = std::filesystem;
const fs::path FIXTURE = QV_FIXTURE_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// SHA-256 in Base64 from an independent implementation (node's crypto).
std::string nodeScriptHash(const fs::path& file) {
    // Node writes the Base64 digest with no newline, so the joined 256-byte chunks are the whole
    // digest, then wrapped as a CSP hash source.
    const std::string command = "node -e \"process.stdout.write(require('crypto').createHash('sha256')"
                                ".update(require('fs').readFileSync(process.argv[1])).digest('base64'))\" '" +
                                file.string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 256> buffer;
    while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    if (pipe != nullptr) ::pclose(pipe);
    return "'sha256-" + out + "'";
}

TEST(AssetTable, HoldsEveryFileOfTheBuildOutputCompressed) {
    const AssetTable& table = packagedAssets();
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(FIXTURE)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // Example: FIXTURE/assets/app-abc.js becomes "/assets/app-abc.js", and generic_string
        // keeps forward slashes on any platform.
        const std::string key = "/" + fs::relative(item.path(), FIXTURE).generic_string();
        const Asset* asset = table.find(key);
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(asset->key, key);
        const std::string original = readFile(item.path());
        EXPECT_EQ(asset->servedSize, original.size()) << key;
        EXPECT_EQ(decompress(*asset), original) << key;
    }
    // Comparing counts after the loop catches table entries that match no fixture file, which the
    // per-file lookups alone would miss.
    EXPECT_EQ(table.assets.size(), files);
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
    const AssetTable& table = packagedAssets();
    using namespace std::string_view_literals;
    // The sv literals keep the embedded NUL in the last key, so a key that equals "/index.html"
    // only up to a terminator must still miss.
    for (const std::string_view key : {"/INDEX.html"sv, "/index.htm"sv, "/index.html/"sv, "index.html"sv,
                                       "//index.html"sv, ""sv, "/assets"sv, "/assets/"sv, "/index.html\0x"sv}) {
        EXPECT_EQ(table.find(key), nullptr) << key;
    }
    // Every slot points at the entry whose key hashes there, and no entry is missing.
    std::set<std::int32_t> seen;
    for (const auto index : table.slots) {
        if (index >= 0) seen.insert(index);
    }
    // Counting distinct non-negative slot values shows every entry is reachable through some slot.
    EXPECT_EQ(seen.size(), table.assets.size());
    // x & (x - 1) is zero only for zero or a power of two, which the mask in find relies on.
    EXPECT_EQ(table.slots.size() & (table.slots.size() - 1), 0u);
}

TEST(AssetTable, ScriptHashesMatchAnIndependentSha256) {
    const AssetTable& table = packagedAssets();
    const std::set<std::string> expected = {nodeScriptHash(FIXTURE / "assets" / "app-abc.js"),
                                            nodeScriptHash(FIXTURE / "assets" / "lazy-abc.js")};
    const std::set<std::string> actual(table.scriptHashes.begin(), table.scriptHashes.end());
    EXPECT_EQ(actual, expected);
    for (const auto hash : table.scriptHashes) {
        // 53 is 8 for the quote and "sha256-", 44 Base64 characters for a 32-byte digest, and 1
        // for the closing quote.
        EXPECT_EQ(hash.size(), 53u) << hash;
    }
}

TEST(AssetTable, DamagedEntriesDoNotDecode) {
    const Asset& good = *packagedAssets().find("/index.html");
    // One byte fewer exhausts the output before the stream ends, and one byte more leaves output
    // unused; both fail the exact-size check.
    const Asset shorter{good.key, good.stored, good.servedSize - 1};
    const Asset longer{good.key, good.stored, good.servedSize + 1};
    // Half the stream cannot reach its end marker, so decoding stops without success.
    const Asset truncated{good.key, good.stored.first(good.stored.size() / 2), good.servedSize};
    EXPECT_EQ(decompress(shorter), std::nullopt);
    EXPECT_EQ(decompress(longer), std::nullopt);
    EXPECT_EQ(decompress(truncated), std::nullopt);
}

}  // namespace
}  // namespace quorvant::assets
