/*
 * Parses and writes 256-bit unsigned integers as decimal text, hex quantities and big-endian
 * bytes, and narrows arbitrary-precision BigInt values into u256 with a range check. The parsers
 * refuse rather than wrap: decimal checks each step against the maximum before multiplying, and
 * hex counts significant digits. The writers emit no leading zeros, and the byte helpers give
 * either the fixed 32-byte form or the minimal form RLP uses.
 */
#include "eth/u256.hpp"

#include <stdexcept>

namespace quorvant::eth {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal digits of a non-negative integer, 19 at a time. Boost's str() gives the same text,
// but g++ 12 at -O3 warns (-Wrestrict) inside the string copy it inlines.
template <class Int>
std::string decimalDigits(Int value) {
    // Chunks are peeled off low to high; the inner loop pads a chunk to 19 digits while higher
    // chunks remain and stops early at the top chunk, so no leading zeros appear. For 10^19 the
    // first chunk is 0 and gives nineteen '0' characters, then chunk 1 gives '1'.
    constexpr std::uint64_t CHUNK = 10'000'000'000'000'000'000u;  // 10^19
    std::string reversed;
    do {
        auto part = static_cast<std::uint64_t>(value % CHUNK);
        value /= CHUNK;
        for (int i = 0; i < 19 && (part != 0 || value != 0); ++i) {
            reversed.push_back(static_cast<char>('0' + part % 10));
            part /= 10;
        }
    } while (value != 0);
    // Zero never enters the inner loop, so it leaves the string empty.
    if (reversed.empty()) {
        return "0";
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

const u256& u256Max() {
    static const u256 max = ~u256(0);
    return max;
}

std::optional<u256> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // At the top, with value equal to the maximum divided by ten, a final digit 5 still fits and 6
    // does not, because the maximum ends in 5.
    static const u256 limitDiv10 = u256Max() / 10;
    static const unsigned limitMod10 = static_cast<unsigned>(u256Max() % 10);
    u256 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Refuse before multiplying: u256 arithmetic wraps silently.
        if (value > limitDiv10 || (value == limitDiv10 && digit > limitMod10)) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<u256> parseHexQuantity(std::string_view text) {
    // At least one digit is required, so "0x" alone is refused; leading zeros are allowed and are
    // not counted.
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    std::string_view digits = text.substr(2);
    u256 value = 0;
    std::size_t significant = 0;
    for (char c : digits) {
        int v = hexValue(c);
        if (v < 0) return std::nullopt;
        if (significant > 0 || v != 0) ++significant;
        // 64 significant digits make 256 bits, so the shift below never drops a set bit.
        if (significant > 64) return std::nullopt;
        value = (value << 4) | static_cast<unsigned>(v);
    }
    return value;
}

std::string toHexQuantity(const u256& value) {
    if (value == 0) return "0x0";
    static constexpr char digits[] = "0123456789abcdef";
    std::string reversed;
    u256 v = value;
    while (v != 0) {
        reversed.push_back(digits[static_cast<unsigned>(v & 0x0f)]);
        v >>= 4;
    }
    return "0x" + std::string(reversed.rbegin(), reversed.rend());
}

std::string toHexQuantity(const BigInt& value) { return toHexQuantity(toU256(value)); }

std::string toDecimal(const u256& value) { return decimalDigits(value); }

u256 toU256(const BigInt& value) {
    // msb is undefined for zero, hence the guard; an msb of 256 or more means at least 257 bits.
    if (value < 0 || (value != 0 && boost::multiprecision::msb(value) >= 256)) {
        // The message quotes the full value with its sign, followed by the allowed range.
        const std::string number = value < 0 ? "-" + decimalDigits(BigInt(-value)) : decimalDigits(value);
        throw std::out_of_range("Number \"" + number + "\" is not in safe 256-bit unsigned integer range (0 to " +
                                decimalDigits(u256Max()) + ")");
    }
    return static_cast<u256>(value);
}

std::array<std::uint8_t, 32> toBigEndian(const u256& value) {
    std::array<std::uint8_t, 32> out{};
    u256 v = value;
    for (int i = 31; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<unsigned>(v & 0xff));
        v >>= 8;
    }
    return out;
}

u256 fromBigEndian(std::span<const std::uint8_t> bytes) {
    // Shorter spans are allowed and read as right-aligned, as if padded with leading zeros.
    if (bytes.size() > 32) throw std::invalid_argument("integer wider than 32 bytes");
    u256 value = 0;
    for (auto b : bytes) value = (value << 8) | b;
    return value;
}

Bytes minimalBigEndian(const u256& value) {
    auto full = toBigEndian(value);
    std::size_t first = 0;
    while (first < full.size() && full[first] == 0) ++first;
    return Bytes(full.begin() + static_cast<std::ptrdiff_t>(first), full.end());
}

}  // namespace quorvant::eth
