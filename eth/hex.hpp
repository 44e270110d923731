#pragma once
/// Strict hex text <-> bytes. Parsers never guess: a wrong prefix, an odd digit count or a
/// non-hex character gives no value (std::nullopt), never a partial one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::eth {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

/// True for 0-9, a-f, A-F.
bool isHexDigit(char c);

/// True when text is "0x" followed only by hex digits (either case); "0x" alone counts.
bool isPrefixedHex(std::string_view text);

/// Bare digits (no prefix), even count, either case.
std::optional<Bytes> decodeHexDigits(std::string_view digits);

/// "0x" then an even number of hex digits (either case). "0x" alone is the empty string.
std::optional<Bytes> parseHex(std::string_view text);

/// Like parseHex, but the decoded length must be exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseHexFixed(std::string_view text) {
    auto bytes = parseHex(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

/// Lowercase digits, no prefix.
std::string toHexDigits(std::span<const std::uint8_t> bytes);

/// "0x" followed by lowercase digits.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace quorvant::eth
