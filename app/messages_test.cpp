/*
 * Pins down the controller's message helpers with GoogleTest: friendlyError's ordered substring
 * rules, its cut of long text counted in UTF-16 units, and its reading of exception objects, then
 * timeAgo's floor-rounded age buckets and shortAddress's head-and-tail form. Each table test loops
 * over its cases and streams the failing input next to the assertion, so one bad case does not
 * hide the others.
 */
#include "app/messages.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvant::app {
namespace {

struct ErrorCase {
    std::string text;
    std::string expected;
};

const std::string BALANCE = "Insufficient balance to complete this transfer.";
const std::string WARMING = "Co-signer service is warming up. Please retry in a few seconds.";
const std::string RECIPIENT = "Please enter a valid Robinhood Chain recipient address.";
const std::string CANCELLED = "Transaction request cancelled.";
const std::string NONCE = "A prior transaction is processing. Please retry in a moment.";
const std::string BROADCAST = "Network broadcast issue. Please verify recipient address and retry.";

// friendlyError checks its rules in source order and the first match wins, so rows whose text
// matches two rules fix that order. The bundler row shows a text holding braces still reaching the
// nonce rule before the brace rule.
TEST(FriendlyError, RulesApplyInOrder) {
    // 85 characters is the longest text left whole; 86 is cut to 82 plus "..." for 85 in all.
    std::string s85(85, 'a');
    std::string s86(86, 'b');
    const std::vector<ErrorCase> cases = {
        {"", "An unexpected error occurred."},
        {"insufficient funds for gas * price + value", BALANCE},
        {"transfer amount exceeds balance", BALANCE},
        {"Insufficient Balance", BALANCE},
        {"Insufficient and Failed to fetch", BALANCE},  // rule 1 wins over rule 2
        {"Load failed: Couldn't connect to server", WARMING},
        {"TypeError: Failed to fetch", WARMING},
        {"NetworkError when attempting to fetch resource.", WARMING},
        {"load failed", "load failed"},  // the tests are case-sensitive
        {"bad recipient", RECIPIENT},
        {"isAddress check", RECIPIENT},
        {"invalid address given", RECIPIENT},
        {"User rejected the request", CANCELLED},
        {"request cancelled by peer", CANCELLED},
        {"nonce too low", NONCE},
        {"replacement transaction underpriced", NONCE},
        {"Bundler rejected UserOp (400): {\"error\":{\"code\":-32000,\"message\":\"AA25 invalid account nonce\"}}", NONCE},
        {"Failed to register wallet (400): {\"error\":\"bad shard\"}", BROADCAST},
        {"only { here", "only { here"},
        {s85, s85},
        {s86, std::string(82, 'b') + "..."},
        {"Co-signer failed (401): unauthorized", "Co-signer failed (401): unauthorized"},
    };
    for (const auto& c : cases) EXPECT_EQ(friendlyError(c.text), c.expected) << c.text;
}

TEST(FriendlyError, LengthIsCountedInUtf16Units) {
    // "é" is one UTF-16 unit in two bytes; an emoji is two units in four bytes.
    std::string e85;
    for (int i = 0; i < 85; ++i) e85 += "\xC3\xA9";
    EXPECT_EQ(utf16Length(e85), 85u);
    EXPECT_EQ(friendlyError(e85), e85);

    std::string e86 = e85 + "\xC3\xA9";
    std::string cut;
    for (int i = 0; i < 82; ++i) cut += "\xC3\xA9";
    // 86 two-byte characters exceed 85 units, so the cut keeps 82 of them, which is 164 bytes.
    EXPECT_EQ(friendlyError(e86), cut + "...");

    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string emojis;
    for (int i = 0; i < 43; ++i) emojis += emoji;  // 86 units
    EXPECT_EQ(utf16Length(emojis), 86u);
    std::string expected;
    for (int i = 0; i < 41; ++i) expected += emoji;  // 82 units
    // 41 four-byte characters fill exactly 82 units; a 42nd would need units 83 and 84, so it is
    // dropped whole rather than split.
    EXPECT_EQ(friendlyError(emojis), expected + "...");
}

TEST(FriendlyError, ReadsExceptions) {
    EXPECT_EQ(friendlyError(std::exception_ptr{}), "An unexpected error occurred.");
    EXPECT_EQ(friendlyError(std::make_exception_ptr(std::runtime_error("Load failed: refused"))), WARMING);
    EXPECT_EQ(friendlyError(std::make_exception_ptr(std::string("Delete failed: denied"))), "Delete failed: denied");
    // An error whose message is empty is read by its text form.
    EXPECT_EQ(friendlyError(std::make_exception_ptr(std::runtime_error(""))), "std::runtime_error");
    // A thrown int is neither a std::exception nor text, so the catch-all gives the generic
    // message.
    EXPECT_EQ(friendlyError(std::make_exception_ptr(42)), "An unexpected error occurred.");
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("x"))), "x");
}

TEST(TimeAgo, ByAge) {
    // A fixed now keeps the cases independent of the real clock; each age is subtracted from it.
    const std::int64_t now = 1'700'000'000'000;
    // The negative ages put t after now; they become negative seconds, which are below 60, hence
    // "Just now".
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "Just now"},
        {59'999, "Just now"},
        {60'000, "1 min ago"},
        {3'599'000, "59 min ago"},
        {3'600'000, "1 hour ago"},
        {7'200'000, "2 hours ago"},
        {86'399'000, "23 hours ago"},
        {86'400'000, "1 day ago"},
        {2 * 86'400'000, "2 days ago"},
        {-5'000, "Just now"},  // a time in the future
        {-120'000, "Just now"},
    };
    for (const auto& [age, expected] : cases) EXPECT_EQ(timeAgo(now - age, now), expected) << age;
}

TEST(ShortAddress, Forms) {
    EXPECT_EQ(shortAddress(""), "");
    EXPECT_EQ(shortAddress("0x1234567"), "0x1234567");  // 9 characters: unchanged
    // Ten characters is the first length that is shortened: the six-character head and
    // four-character tail together cover the whole text.
    EXPECT_EQ(shortAddress("0x12345678"), "0x1234...5678");
    auto s = shortAddress("0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789");
    EXPECT_EQ(s, "0x5FF1...2789");
    // Six plus three plus four bytes; the address is ASCII, so bytes equal characters.
    EXPECT_EQ(s.size(), 13u);
}

}  // namespace
}  // namespace quorvant::app
