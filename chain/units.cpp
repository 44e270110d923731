#include "chain/units.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <vector>

namespace quorvant::chain {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view skipSpace(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    return text;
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
    static const std::regex pattern(R"(^-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)");
    if (decimals < 0 || !std::regex_match(text.begin(), text.end(), pattern)) {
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
    // glibc prints the exact binary value when asked for enough digits (1074 covers the
    // smallest subnormal); the rounding is then ours: the first dropped digit decides, and an
    // exact half has a 5 there, so ties go away from zero.
    double magnitude = std::fabs(value);
    // At most 309 integer digits, the point and 1100 fraction digits.
    char buffer[1500];
    int length = std::snprintf(buffer, sizeof buffer, "%.1100f", magnitude);
    std::string exact(buffer, static_cast<std::size_t>(length));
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
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (text.substr(i).starts_with("Infinity")) {
        return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    std::string number(text.substr(0, i));
    return std::strtod(number.c_str(), nullptr);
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
