#pragma once
/// Amounts and numbers as the chain client writes and reads them: decimal text <-> integer base
/// units (exact), the fixed-decimal writer (exact value of the double, ties away from zero), and
/// the shortest decimal text of a double.

#include "eth/u256.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::chain {

inline constexpr int ETH_DECIMALS = 18;
inline constexpr int USDG_DECIMALS = 6;

/// A decimal text ("1.5", ".5", "1.", "-2") to base units, rounding a longer fraction half away
/// from zero. Throws std::invalid_argument "Value `<text>` is not a valid decimal number." for any
/// other text (spaces, commas, exponents, a second point, an empty text).
eth::BigInt toBaseUnits(std::string_view text, int decimals);

/// The exact decimal text of base units: "1.5", "0.001005", "3"; a minus sign for a negative value.
std::string fromBaseUnits(const eth::BigInt& value, int decimals);

/// The nearest text with exactly `decimals` digits after the point, from the exact value of the
/// double; an exact tie goes away from zero (0.125 -> "0.13"). "NaN", "Infinity", "-Infinity" for
/// values that are not finite. Never uses an exponent.
std::string formatFixed(double value, int decimals);

/// The shortest plain decimal text that reads back to the same double ("3000", "2450.12").
std::string shortestDecimal(double value);

/// The longest leading part of the text that forms a decimal number (after white space, with
/// an optional sign, fraction and exponent, or "Infinity"); nothing when there is none.
std::optional<double> readLeadingNumber(std::string_view text);

/// The longest run of decimal digits after optional white space and sign; nothing when there
/// are no digits or the value does not fit.
std::optional<std::int64_t> readLeadingInteger(std::string_view text);

}  // namespace quorvant::chain
