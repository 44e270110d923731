#pragma once
/// 256-bit unsigned integers (Boost.Multiprecision) and strict text forms.
/// Never construct a u256 from text with Boost itself: it reads "010" as octal, "0x" as 0 and
/// wraps "-1". Use the parsers below.

#include "eth/hex.hpp"

#include <boost/multiprecision/cpp_int.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvant::eth {

using u256 = boost::multiprecision::uint256_t;
/// Signed, unbounded: the type for amounts before they are range-checked (e.g. parsed from user text).
using BigInt = boost::multiprecision::cpp_int;

/// Largest u256, 2^256 - 1.
const u256& u256Max();

/// Decimal digits only (leading zeros allowed, read as decimal); no sign, no space, no prefix;
/// at most 2^256 - 1. Anything else gives no value.
std::optional<u256> parseDecimal(std::string_view text);

/// "0x" then one or more hex digits of either case (leading zeros allowed); at most 2^256 - 1.
/// "0x" alone, a missing prefix or any other character gives no value.
std::optional<u256> parseHexQuantity(std::string_view text);

/// "0x" then lowercase digits without leading zeros; "0x0" for zero.
std::string toHexQuantity(const u256& value);

/// Hex quantity of a signed integer; throws the out-of-range error of toU256 for a negative
/// value or one above 2^256 - 1.
std::string toHexQuantity(const BigInt& value);

/// Decimal text.
std::string toDecimal(const u256& value);

/// Range check: throws std::out_of_range with the text
/// `Number "<value>" is not in safe 256-bit unsigned integer range (0 to <2^256 - 1>)`.
u256 toU256(const BigInt& value);

/// 32 bytes, big-endian.
std::array<std::uint8_t, 32> toBigEndian(const u256& value);

/// Big-endian bytes (at most 32) to an integer.
u256 fromBigEndian(std::span<const std::uint8_t> bytes);

/// Big-endian bytes without leading zero bytes (empty for zero), as RLP wants integers.
Bytes minimalBigEndian(const u256& value);

}  // namespace quorvant::eth
