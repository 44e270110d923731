/*
 * Converts between "0x"-prefixed hex text and bytes: parsing accepts digits of either case and
 * refuses a missing or upper-case prefix, an odd digit count and any other character, while
 * writing always gives lower case.
 */
#include "eth/hex.hpp"

namespace quorvant::eth {

namespace {

// -1 marks a character that is not a hex digit; callers test for a negative value.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isHexDigit(char c) { return nibble(c) >= 0; }

bool isPrefixedHex(std::string_view text) {
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return false;
    for (char c : text.substr(2)) {
        if (!isHexDigit(c)) return false;
    }
    return true;
}

std::optional<Bytes> decodeHexDigits(std::string_view digits) {
    // An odd count is refused up front, which also keeps digits[i + 1] inside the view in the
    // loop.
    if (digits.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = nibble(digits[i]);
        int lo = nibble(digits[i + 1]);
        // Any bad digit discards everything decoded so far; no partial result is returned.
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<Bytes> parseHex(std::string_view text) {
    // Only a lower-case "x" counts; "0x" alone decodes to an empty vector.
    if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    return decodeHexDigits(text.substr(2));
}

std::string toHexDigits(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) { return "0x" + toHexDigits(bytes); }

}  // namespace quorvant::eth
