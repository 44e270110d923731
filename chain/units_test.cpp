/*
 * Tests for the amount and number text conversions in chain/units, all run under a decimal-comma
 * locale so that any read or write that depends on the locale would show up, plus one check of the
 * fixed network constants. Table cases trace rounding at the first dropped digit and carries into
 * the integer part. An exhaustive comparison sets the one-pass scanner against the pattern it
 * replaces, and a two-million-character input checks that the scan does not recurse per character.
 */
#include "chain/network.hpp"
#include "chain/test_support.hpp"
#include "chain/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

using namespace quorvant::chain;
using quorvant::eth::BigInt;

namespace {

// Every case below runs under a decimal-comma locale: none may read or write a comma.
[[maybe_unused]] ::testing::Environment* const commaLocale =
    ::testing::AddGlobalTestEnvironment(new quorvant::chain::testing::CommaLocale);

// Worked carry: "0.9999995" at 6 decimals keeps "999999", the seventh digit 5 rounds it up, the
// fraction wraps to "000000" with a carry, and the integer "0" becomes "1", giving 1000000.
TEST(ToBaseUnits, ConvertsExactlyAndRoundsHalfAwayFromZero) {
    struct Case {
        const char* text;
        int decimals;
        const char* expected;
    } cases[] = {
        {"1.5", 6, "1500000"},
        {"0.0000005", 6, "1"},
        {"0.0000004", 6, "0"},
        {".5", 6, "500000"},
        {"1.", 6, "1000000"},
        {"0", 18, "0"},
        {"007.50", 6, "7500000"},  // leading zeros are decimal, not octal
        {"1.234567890123456789", 18, "1234567890123456789"},
        {"0.9999995", 6, "1000000"},  // carries into the integer part
        {"9.9999995", 6, "10000000"},
        {"-1.5", 6, "-1500000"},
        {"-0.0000005", 6, "-1"},
        {"1.0000004999", 6, "1000000"},  // only the first dropped digit counts
        {"2.5", 0, "3"},
        {"115792089237316195423570985008687907853269984665640564039457.584007913129639935", 18,
         "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
        {"999999999999999999999999999999999999999999999999999999999999999999999999999999999", 0,
         "999999999999999999999999999999999999999999999999999999999999999999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toBaseUnits(c.text, c.decimals), BigInt(c.expected));
    }
}

// Each text must fail with the exact message that quotes the text back; the last one is a
// full-width digit, which the ASCII-only isDigit rejects.
TEST(ToBaseUnits, RefusesAnythingButAPlainDecimal) {
    for (const char* text : {"1,5", "1e3", "1.2.3", " 1", "1 ", "1 000", "", ".", "-", "+1", "0x10", "abc", "1.5abc", "--1",
                             "１"}) {
        SCOPED_TRACE(text);
        try {
            toBaseUnits(text, 6);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Value `") + text + "` is not a valid decimal number.");
        }
    }
}

TEST(ToBaseUnits, AcceptsExactlyTheTextsOfTheDecimalPattern) {
    // Every text of up to five characters over the characters that matter, against the
    // pattern the scanner replaces.
    const std::regex pattern(R"(^-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)$)");
    // Digits, the point, the sign, one other letter and a space are enough to reach every branch
    // of the scanner.
    const std::string alphabet = "-.05a ";
    std::vector<std::string> texts = {""};
    // Each pass extends the previous layer by one alphabet character, so texts ends with
    // 1+6+36+216+1296+7776 = 9331 strings of up to five characters.
    for (std::size_t begin = 0, length = 0; length < 5; ++length) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (char c : alphabet) texts.push_back(texts[i] + c);
        }
        begin = end;
    }
    for (const auto& text : texts) {
        bool accepted = true;
        try {
            toBaseUnits(text, 2);
        } catch (const std::invalid_argument&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, std::regex_match(text, pattern)) << "`" << text << "`";
    }
}

TEST(ToBaseUnits, ScansAHugeTextInOnePass) {
    // A regex engine recursing per character overflows the stack long before this.
    std::string digits(2'000'000, '9');
    // The seventh fraction digit is 5, so 123456 rounds up to 123457, and the two million nines
    // after it play no part.
    EXPECT_EQ(toBaseUnits("0.1234565" + digits, 6), BigInt(123457));
    // The stray last character is reached only after scanning every digit, and must still throw.
    EXPECT_THROW(toBaseUnits(digits + "x", 6), std::invalid_argument);
}

// Worked case: 1005 at 6 decimals is left-padded to "001005" and split into an empty integer part,
// written as "0", and the fraction "001005".
TEST(FromBaseUnits, WritesTheExactDecimal) {
    struct Case {
        const char* value;
        int decimals;
        const char* expected;
    } cases[] = {
        {"1234567890123456789", 18, "1.234567890123456789"},
        {"1005", 6, "0.001005"},
        {"1500000", 6, "1.5"},
        {"3000000", 6, "3"},
        {"0", 18, "0"},
        {"1", 18, "0.000000000000000001"},
        {"42", 0, "42"},
        {"-1500000", 6, "-1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fromBaseUnits(BigInt(c.value), c.decimals), c.expected);
    }
}

TEST(FormatFixed, RoundsTheExactDoubleWithTiesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {0.125, 2, "0.13"},        // exact tie in binary: away from zero (printf would give 0.12)
        {-0.125, 2, "-0.13"},
        {1.005, 2, "1.00"},        // 1.005 is 1.00499999999999989... as a double
        {2.675, 2, "2.67"},        // 2.67499999999999982236431605997495353221893310546875
        {0.5, 0, "1"},
        {2.5, 0, "3"},
        {1.234567890123456789, 4, "1.2346"},
        {0.001005, 2, "0.00"},
        {0.000069, 6, "0.000069"},
        {65000 * 1.06 * 1e-9, 6, "0.000069"},
        {65000 * 1.06 * 1e-9 * 2450, 4, "0.1688"},
        {21000 * 1.06 * 1e-9 * 2450, 4, "0.0545"},
        {1.0, 2, "1.00"},
        {0.0, 4, "0.0000"},
        {-0.0, 2, "0.00"},
        {9.995, 2, "9.99"},        // 9.9949999999999992184029906638897955417633056640625
        {9.9951, 2, "10.00"},
        {1e21, 2, "1000000000000000000000.00"},
        {123.456, 0, "123"},
        {std::numeric_limits<double>::denorm_min(), 3, "0.000"},
        {std::nan(""), 2, "NaN"},
        {HUGE_VAL, 2, "Infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.expected);
    }
}

TEST(ShortestDecimal, ReadsBackToTheSameDouble) {
    EXPECT_EQ(shortestDecimal(3000), "3000");
    EXPECT_EQ(shortestDecimal(2450.12), "2450.12");
    EXPECT_EQ(shortestDecimal(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestDecimal(3123.456789), "3123.456789");
    // Each value must read back to the identical double through readLeadingNumber, which ties the
    // writer to the reader.
    for (double v : {3000.0, 2450.12, 0.1 + 0.2, 1e-7, 123456789.123}) {
        EXPECT_EQ(readLeadingNumber(shortestDecimal(v)), v);
    }
}

TEST(LeadingNumbers, TakeTheLongestNumericPrefix) {
    EXPECT_EQ(readLeadingNumber("3000.5abc"), 3000.5);
    EXPECT_EQ(readLeadingNumber("  12"), 12);
    EXPECT_EQ(readLeadingNumber("-1.5e3x"), -1500);
    // No digit follows the e, so the exponent is left unread and only "1" is parsed.
    EXPECT_EQ(readLeadingNumber("1e"), 1);
    EXPECT_EQ(readLeadingNumber(".5"), 0.5);
    EXPECT_EQ(readLeadingNumber("Infinity"), HUGE_VAL);
    EXPECT_EQ(readLeadingNumber("abc"), std::nullopt);
    EXPECT_EQ(readLeadingNumber(""), std::nullopt);
    EXPECT_EQ(readLeadingNumber("."), std::nullopt);
    EXPECT_EQ(readLeadingNumber("0,5"), 0);  // a comma ends the number, whatever the locale
    EXPECT_EQ(readLeadingNumber("+0.5"), 0.5);
    EXPECT_EQ(readLeadingNumber("\t\n 2.5e-1"), 0.25);
    // Beyond a double's range, as a script engine reads them: infinities and zeros.
    EXPECT_EQ(readLeadingNumber("1e400"), HUGE_VAL);
    EXPECT_EQ(readLeadingNumber("-1e400"), -HUGE_VAL);
    // Magnitude trace: five leading fraction zeros give -5, and the exponent adds -400, so the
    // out-of-range result becomes zero rather than infinity.
    EXPECT_EQ(readLeadingNumber("0.000001e-400"), 0);
    // Four hundred integer digits give a magnitude of 400, so the overflow becomes HUGE_VAL.
    EXPECT_EQ(readLeadingNumber(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(readLeadingNumber("0." + std::string(400, '0') + "1"), 0);

    EXPECT_EQ(readLeadingInteger("1700000000000"), 1700000000000);
    EXPECT_EQ(readLeadingInteger(" -12ms"), -12);
    EXPECT_EQ(readLeadingInteger("12.9"), 12);
    EXPECT_EQ(readLeadingInteger("x12"), std::nullopt);
    // Twenty digits exceed int64_t, so from_chars reports an error and no value is returned.
    EXPECT_EQ(readLeadingInteger("99999999999999999999"), std::nullopt);
}

// Checks the fixed network constants; the native currency's 18 decimals agree with ETH_DECIMALS,
// which is used for amounts.
TEST(Network, IsRobinhoodChain) {
    EXPECT_EQ(NETWORK.chainId, 4663u);
    EXPECT_EQ(NETWORK.name, "Robinhood Chain");
    EXPECT_EQ(NETWORK.nativeCurrency.name, "Ether");
    EXPECT_EQ(NETWORK.nativeCurrency.symbol, "ETH");
    EXPECT_EQ(NETWORK.nativeCurrency.decimals, 18);
    EXPECT_EQ(NETWORK.blockExplorer.name, "Blockscout");
    EXPECT_EQ(NETWORK.entryPoint, "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789");
    EXPECT_FALSE(NETWORK.rpcUrl.empty());
}

}  // namespace
