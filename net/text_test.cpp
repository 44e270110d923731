/*
 * Table-checks validUtf8 against well-formed and ill-formed input and confirms that each result
 * can be written by the JSON writer, then checks quotePeer's character-counted cut. The remaining
 * tests cover the JSON helpers: the nesting limit in tryParseJson and parseJson, an overflowing
 * number, and dumpCompact on text that is not UTF-8.
 */
#include "net/json.hpp"
#include "net/text.hpp"

#include <gtest/gtest.h>

using namespace quorvant::net;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Text, EachMalformedPartBecomesOneReplacementAndValidTextStays) {
    // The overlong, surrogate and past-U+10FFFF rows expect one replacement per byte. Their second
    // byte falls outside the range allowed after that lead, so the lead stands alone and each
    // following byte is a lone continuation.
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ascii", "plain text", "plain text"},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"truncated lead at the end", std::string("a\xC3"), "a" + FFFD},
        {"lone continuation", std::string("\x80z"), FFFD + "z"},
        {"truncated in the middle", std::string("a\xE2\x82z\xF0\x9F\x98"), "a" + FFFD + "z" + FFFD},
        {"overlong slash", std::string("\xC0\xAF"), FFFD + FFFD},
        {"overlong three-byte", std::string("\xE0\x80\xAF"), FFFD + FFFD + FFFD},
        {"surrogate", std::string("\xED\xA0\x80"), FFFD + FFFD + FFFD},
        {"past U+10FFFF", std::string("\xF4\x90\x80\x80"), FFFD + FFFD + FFFD + FFFD},
        {"F5 and FF never occur", std::string("\xF5\xFF"), FFFD + FFFD},
        {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validUtf8(c.in), c.out);
        // The result always survives a strict JSON writer.
        EXPECT_NO_THROW((void)Json(validUtf8(c.in)).dump());
    }
}

TEST(Text, APeersTextIsQuotedAsAShortPrefixCountedInCharacters) {
    EXPECT_EQ(quotePeer("short"), "short");
    EXPECT_EQ(quotePeer(std::string(300, 'x')), std::string(300, 'x'));
    EXPECT_EQ(quotePeer(std::string(100000, 'x')), std::string(300, 'x') + "\xE2\x80\xA6");
    // A cut never splits a character.
    std::string euros;
    for (int i = 0; i < 5; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(quotePeer(euros, 2), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x80\xA6");
    // The lone C3 is followed by y, which is not a continuation byte. It becomes one replacement
    // that counts as one of the three characters, leaving room for two y.
    EXPECT_EQ(quotePeer(std::string("\xC3") + std::string(10, 'y'), 3), FFFD + "yy\xE2\x80\xA6");
}

TEST(Json, NestingDeeperThanTheLimitIsMalformed) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(tryParseJson(nested(JSON_MAX_DEPTH, '[', ']')));
    // Exactly JSON_MAX_DEPTH levels parse; one more is rejected, as is a depth far beyond the
    // limit.
    EXPECT_FALSE(tryParseJson(nested(JSON_MAX_DEPTH + 1, '[', ']')));
    EXPECT_FALSE(tryParseJson(nested(50000, '[', ']')));
    std::string objects;
    // The loop runs JSON_MAX_DEPTH + 1 times, so the objects nest one level too deep, closed by as
    // many braces.
    for (std::size_t i = 0; i <= JSON_MAX_DEPTH; ++i) objects += "{\"a\":";
    objects += "1" + std::string(JSON_MAX_DEPTH + 1, '}');
    EXPECT_FALSE(tryParseJson(objects));
    // Brackets inside strings are text, escaped quotes included.
    EXPECT_TRUE(tryParseJson("[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));

    // parseJson reports the limit as a Json::parse_error with this exact text, where
    // tryParseJson's result merely tests false.
    try {
        (void)parseJson(nested(50000, '[', ']'));
        ADD_FAILURE() << "parsed";
    } catch (const Json::parse_error& e) {
        EXPECT_STREQ(e.what(), "[json.exception.parse_error.101] parse error: JSON nested deeper than 64 levels");
    }
}

TEST(Json, ANumberTooLargeIsAParseError) {
    // 1e3081 lies far beyond the range of a double, so it is refused rather than read.
    EXPECT_THROW((void)parseJson(R"({"usd":1e3081})"), Json::parse_error);
    EXPECT_FALSE(tryParseJson(R"({"usd":1e3081})"));
}

TEST(Json, WritingTextThatIsNotUtf8NeverThrows) {
    Json value = Json::object();
    value["message"] = std::string("bad \xC3");
    // The trailing lone C3 lead is replaced rather than making the writer throw.
    EXPECT_EQ(dumpCompact(value), "{\"message\":\"bad " + FFFD + "\"}");
}

}  // namespace
