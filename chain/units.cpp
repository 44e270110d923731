#include "chain/units.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quorvant::chain {

namespace {

// Everything here reads and writes with '.' as the point whatever the process locale says:
// GTK adopts the user's locale at start-up, and a decimal comma must not reach a balance.

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    return text;
}

// ^-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$ in one pass: a regex engine recurses per character and
// a pasted amount of some 100k characters overflows the stack.
bool isPlainDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    return i == text.size() && digits > 0;
}

// Adds one to a string of decimal digits; returns true when it carried out of the top digit.
bool incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

}  // namespace

eth::BigInt toBaseUnits(std::string_view text, int decimals) {
    if (decimals < 0 || !isPlainDecimal(text)) {
        throw std::invalid_argument("Value `" + std::string(text) + "` is not a valid decimal number.");
    }
    bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    auto point = text.find('.');
    std::string integer(text.substr(0, point));
    std::string fraction(point == std::string_view::npos ? "" : text.substr(point + 1));
    if (integer.empty()) integer = "0";
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

    auto size = static_cast<std::size_t>(decimals);
    if (fraction.size() > size) {
        bool roundUp = fraction[size] >= '5';
        fraction.resize(size);
        if (roundUp && incrementDigits(fraction)) {
            if (incrementDigits(integer)) integer.insert(integer.begin(), '1');
        }
    } else {
        fraction.append(size - fraction.size(), '0');
    }
    // Boost reads a leading 0 as octal: hand it the digits without leading zeros.
    std::string digits = integer + fraction;
    auto first = digits.find_first_not_of('0');
    eth::BigInt value(first == std::string::npos ? std::string("0") : digits.substr(first));
    return negative ? eth::BigInt(-value) : value;
}

std::string fromBaseUnits(const eth::BigInt& value, int decimals) {
    bool negative = value < 0;
    std::string digits = (negative ? eth::BigInt(-value) : value).str();
    auto size = static_cast<std::size_t>(std::max(decimals, 0));
    if (digits.size() < size) digits.insert(digits.begin(), size - digits.size(), '0');
    std::string integer = digits.substr(0, digits.size() - size);
    std::string fraction = digits.substr(digits.size() - size);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (integer.empty()) integer = "0";
    std::string out = (negative ? "-" : "") + integer;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    decimals = std::max(decimals, 0);
    // With enough digits (1074 covers the smallest subnormal) to_chars writes the exact binary
    // value; the rounding is then ours: the first dropped digit decides, and an exact half has
    // a 5 there, so ties go away from zero.
    double magnitude = std::fabs(value);
    // At most 309 integer digits, the point and 1100 fraction digits.
    char buffer[1500];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 1100);
    if (ec != std::errc()) return "NaN";  // cannot happen for a finite double: the buffer holds the largest
    std::string exact(buffer, end);
    auto point = exact.find('.');
    std::string integer = exact.substr(0, point);
    std::string fraction = exact.substr(point + 1);
    bool roundUp = fraction[static_cast<std::size_t>(decimals)] >= '5';
    fraction.resize(static_cast<std::size_t>(decimals));
    if (roundUp && incrementDigits(fraction)) {
        if (incrementDigits(integer)) integer.insert(integer.begin(), '1');
    }
    std::string out = (value < 0 ? "-" : "") + integer;
    if (decimals > 0) out += "." + fraction;
    return out;
}

std::string shortestDecimal(double value) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return formatFixed(value, 0);
    return std::string(buffer, end);
}

std::optional<double> readLeadingNumber(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.starts_with("Infinity")) return negative ? -HUGE_VAL : HUGE_VAL;

    // The decimal exponent of the first significant digit, to tell an overflow from an
    // underflow when the number is out of a double's range.
    std::size_t i = 0, digits = 0;
    long long magnitude = 0;
    bool significant = false;
    while (i < text.size() && isDigit(text[i])) {
        if (significant || text[i] != '0') ++magnitude, significant = true;
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            if (!significant && text[i] == '0') --magnitude;
            significant = significant || text[i] != '0';
            ++i, ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        bool negativeExponent = j < text.size() && text[j] == '-';
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            long long exponent = 0;
            for (; j < text.size() && isDigit(text[j]); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 1000000000LL);
            magnitude += negativeExponent ? -exponent : exponent;
            i = j;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + i, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) value = magnitude > 0 ? HUGE_VAL : 0.0;
    else if (ec != std::errc() || end != text.data() + i) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> readLeadingInteger(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::size_t end = 0;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (end == 0) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    if (ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace quorvant::chain
