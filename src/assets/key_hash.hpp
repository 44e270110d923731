#pragma once
/// The hash of the asset table's perfect-hash map, shared by the build-time generator and
/// the lookup: 64-bit FNV-1a over the key, started from a seed the generator chose.

#include <cstdint>
#include <string_view>

namespace quorvant::assets {

constexpr std::uint64_t assetKeyHash(std::string_view key, std::uint64_t seed) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 29;
    return hash;
}

}  // namespace quorvant::assets
