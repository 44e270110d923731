/*
 * Pins the strict text formats of the hex and 256-bit integer helpers: what each parser accepts
 * and refuses, the exact text the writers produce, and the error message of the range check. The
 * decimal and hex-quantity parsers are tested at the 2^256 - 1 boundary, where one more is refused
 * rather than wrapped.
 */
#include "eth/hex.hpp"
#include "eth/u256.hpp"

#include <gtest/gtest.h>

namespace quorvant::eth {
namespace {

TEST(Hex, ParsesPrefixedEvenDigitsOfEitherCase) {
    EXPECT_EQ(parseHex("0x"), Bytes{});
    EXPECT_EQ(parseHex("0x00ff"), (Bytes{0x00, 0xff}));
    EXPECT_EQ(parseHex("0xABcd"), (Bytes{0xab, 0xcd}));
    EXPECT_EQ(toHex(Bytes{0xab, 0x01}), "0xab01");
    EXPECT_EQ(toHexDigits(Bytes{}), "");
}

TEST(Hex, RefusesMalformedText) {
    // Whitespace anywhere, an upper-case "0X", a missing prefix and an odd digit count are all
    // refused.
    for (const char* bad : {"", "0", "00ff", "0X00", "0xf", "0x0g", "0x 0", " 0x00", "0x00 "}) {
        EXPECT_FALSE(parseHex(bad).has_value()) << bad;
    }
    // Two hex digits decode to one byte, so the fixed two-byte parse must refuse them.
    EXPECT_FALSE(parseHexFixed<2>("0x00").has_value());
    EXPECT_TRUE(parseHexFixed<2>("0x0000").has_value());
    EXPECT_TRUE(isPrefixedHex("0x"));
    EXPECT_TRUE(isPrefixedHex("0xabc"));
    EXPECT_FALSE(isPrefixedHex("abc"));
    EXPECT_FALSE(isPrefixedHex("0xz"));
}

TEST(U256, DecimalParserIsStrict) {
    EXPECT_EQ(parseDecimal("0"), u256(0));
    // Leading zeros are read as decimal: "010" is ten.
    EXPECT_EQ(parseDecimal("010"), u256(10));  // decimal, never octal
    const std::string max =
        "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    EXPECT_EQ(parseDecimal(max), u256Max());
    // The first long entry is one past the maximum (it differs only in its last digit); the second
    // has more digits than any u256 can hold.
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "1.0", "0x10", "1e3",
                            "115792089237316195423570985008687907853269984665640564039457584007913129639936",
                            "999999999999999999999999999999999999999999999999999999999999999999999999999999"}) {
        EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
    }
}

TEST(U256, HexQuantityParserIsStrict) {
    EXPECT_EQ(parseHexQuantity("0x0"), u256(0));
    EXPECT_EQ(parseHexQuantity("0x3B9aca00"), u256(1000000000));
    EXPECT_EQ(parseHexQuantity("0x0001"), u256(1));
    EXPECT_EQ(parseHexQuantity("0x" + std::string(64, 'f')), u256Max());
    EXPECT_EQ(parseHexQuantity("0x00" + std::string(64, 'f')), u256Max());
    // Unlike parseHex, "0x" alone is refused here; a 1 followed by 64 zeros makes 65 significant
    // digits, one too many, while the leading zeros before 64 f digits do not count.
    for (const std::string& bad : std::vector<std::string>{"", "0x", "0", "10", "0X1", "0x1g", "-0x1", "0x 1", "0x1" + std::string(64, '0')}) {
        EXPECT_FALSE(parseHexQuantity(bad).has_value()) << bad;
    }
}

TEST(U256, HexQuantityWriterHasNoLeadingZeros) {
    // Every output drops leading zeros, and zero itself is "0x0" rather than "0x".
    const std::pair<u256, const char*> cases[] = {
        {0, "0x0"}, {1, "0x1"}, {100000, "0x186a0"}, {150000, "0x249f0"}, {50000, "0xc350"},
        {1000000000, "0x3b9aca00"}, {100000000, "0x5f5e100"}, {256, "0x100"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(toHexQuantity(value), text);
    EXPECT_EQ(toHexQuantity(u256Max()), "0x" + std::string(64, 'f'));
}

TEST(U256, DecimalWriterAcrossNineteenDigitGroups) {
    // Values around 10^19 exercise the chunk boundary of the decimal writer: a low chunk of 0 or 5
    // must still be padded to 19 digits.
    const u256 e19 = u256(10'000'000'000'000'000'000u);
    const std::pair<u256, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {e19 - 1, "9999999999999999999"},
        {e19, "10000000000000000000"},
        {e19 + 5, "10000000000000000005"},
        {e19 * e19, "100000000000000000000000000000000000000"},
        {u256Max(), "115792089237316195423570985008687907853269984665640564039457584007913129639935"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(toDecimal(value), text);
}

TEST(U256, RangeCheckRefusesNegativeAndTooWide) {
    EXPECT_EQ(toU256(BigInt(5)), u256(5));
    EXPECT_EQ(toU256(BigInt(u256Max())), u256Max());
    const std::string range =
        "is not in safe 256-bit unsigned integer range (0 to "
        "115792089237316195423570985008687907853269984665640564039457584007913129639935)";
    try {
        toU256(BigInt(-1));
        FAIL();
    } catch (const std::out_of_range& e) {
        // A negative value is printed with a minus sign and its full decimal magnitude, and the
        // message names the allowed range.
        EXPECT_EQ(std::string(e.what()), "Number \"-1\" " + range);
    }
    try {
        toU256(-(BigInt(1) << 300));
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Number \"-2037035976334486086268445688409378161051468393665936250636140449354381299763336706183397376\" " +
                      range);
    }
    EXPECT_THROW(toU256(BigInt(u256Max()) + 1), std::out_of_range);
    // The BigInt overload of toHexQuantity goes through toU256, so it throws the same
    // out_of_range.
    EXPECT_THROW(toHexQuantity(BigInt(-7)), std::out_of_range);
    EXPECT_EQ(toHexQuantity(BigInt(255)), "0xff");
}

TEST(U256, BigEndianRoundTrip) {
    u256 v = *parseHexQuantity("0x0102");
    auto be = toBigEndian(v);
    // 0x0102 sits in the last two of the 32 bytes; minimalBigEndian strips the 30 leading zeros,
    // and zero becomes empty.
    EXPECT_EQ(be[30], 0x01);
    EXPECT_EQ(be[31], 0x02);
    EXPECT_EQ(fromBigEndian(be), v);
    EXPECT_EQ(minimalBigEndian(v), (Bytes{0x01, 0x02}));
    EXPECT_TRUE(minimalBigEndian(0).empty());
}

}  // namespace
}  // namespace quorvant::eth
