#pragma once
/// The packaged front end: Brotli-compressed files by path key ("/index.html"), behind a
/// perfect-hash map built at build time, plus the CSP source expression of every script.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvant::assets {

struct Asset {
    std::string_view key;                      // "/assets/index-….js"
    std::span<const unsigned char> stored;     // Brotli (RFC 7932)
    std::size_t servedSize;                    // size once decompressed
};

struct AssetTable {
    std::span<const Asset> assets;             // every entry, in build order
    std::span<const std::int32_t> slots;       // power-of-two sized; index into assets or -1
    std::uint64_t seed;
    std::span<const std::string_view> scriptHashes;  // "'sha256-…'", 53 characters each

    /// Exact, case-sensitive lookup of a whole key: one hash and one comparison.
    const Asset* find(std::string_view key) const noexcept;
};

/// The served bytes of an asset, or nothing when the stored bytes do not decode to exactly
/// servedSize bytes.
std::optional<std::string> decompress(const Asset& asset);

/// The table generated from the front end's build output (defined by the generated source
/// that the program links).
const AssetTable& packagedAssets();

}  // namespace quorvant::assets
