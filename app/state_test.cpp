/*
 * Unit tests for the state helpers. They cover the dollar total over good and unreadable balances,
 * the checksummed recipient and the secrets left out of the published state, and the filtering of
 * stored history. They also check the record's JSON key order with its optional hash, the history
 * key, list parsing and the UTC clock text. Each test builds a default AppState and changes only
 * the fields under test, so every other field keeps its initial value.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvant::app {
namespace {

TEST(TotalUsd, CountsUsdgAtOneDollarAndWhatIsNoNumberAsZero) {
    struct Case {
        std::string usdg;
        std::string eth;
        double price;
        double expected;
    };
    // Rows trace the sum. "abc" counts as 0, so the third row gives 0 + 2 × 2000 = 4000. A NaN
    // price drops the ETH part, leaving 10. "1.5abc" is read up to its first character that is not
    // part of a number.
    const std::vector<Case> cases = {
        {"0.00", "0.0000", 2450, 0},
        {"12.50", "0.5000", 3000, 1512.5},
        {"abc", "2.0000", 2000, 4000},
        {"10.00", "x", 2000, 10},
        {"10.00", "1.0000", std::nan(""), 10},
        {"1.5abc", "0.0000", 1, 1.5},
    };
    for (const auto& c : cases) {
        AppState s;
        s.usdgBalance = c.usdg;
        s.ethBalance = c.eth;
        s.ethPrice = c.price;
        EXPECT_DOUBLE_EQ(totalUsd(s), c.expected) << c.usdg << " " << c.eth;
    }
}

// The preview shows the whole recipient as it will be signed, in EIP-55 form, and nothing for a
// text that is no address.
TEST(PublishedState, TheRecipientInChecksumForm) {
    // Pairs of typed recipient and expected published form. An empty expectation means the text is
    // not accepted as an address, including one that is a hex digit short.
    const std::pair<const char*, const char*> cases[] = {
        {"0x8ba1f109551bd432803012645ac136ddd64dba72", "0x8ba1f109551bD432803012645Ac136ddd64DBA72"},
        {"0x8ba1f109551bD432803012645Ac136ddd64DBA72", "0x8ba1f109551bD432803012645Ac136ddd64DBA72"},
        {"0x8BA1F109551BD432803012645AC136DDD64DBA72", ""},  // neither lower case nor its checksum
        {"0x8ba1f109551bd432803012645ac136ddd64dba7", ""},
        {"", ""},
    };
    for (const auto& [recipient, shown] : cases) {
        AppState s;
        s.sendRecipient = recipient;
        EXPECT_EQ(publishedState(s, "")["sendRecipientChecksum"], shown) << recipient;
    }
}

TEST(PublishedState, LeavesTheKeysOutAndSummarisesTheWallet) {
    AppState s;
    s.shardAKey = "0x1111111111111111111111111111111111111111111111111111111111111111";
    s.apiKey = "qv_api_key";
    s.shardCKey = "0x2222";
    s.ethPrice = 2000;
    s.ethBalance = "1.0000";
    auto out = publishedState(s, "http://127.0.0.1:8787/explorer");
    EXPECT_FALSE(out.contains("shardAKey"));
    EXPECT_FALSE(out.contains("apiKey"));
    // Searches the whole dump, so the secrets must be absent under every key, not just under the
    // two names checked above.
    EXPECT_EQ(out.dump().find("qv_api_key"), std::string::npos);
    EXPECT_EQ(out.dump().find("0x1111111111111111"), std::string::npos);
    EXPECT_EQ(out["shardCKey"], "0x2222");
    EXPECT_TRUE(out["wallet"].is_null());
    // 0 USDG plus 1.0 ETH at 2000 gives 2000.
    EXPECT_EQ(out["totalUsd"], 2000.0);
    EXPECT_EQ(out["explorerBaseUrl"], "http://127.0.0.1:8787/explorer");
    // The initial values of the first drawing.
    EXPECT_EQ(out["usdgBalance"], "0.00");
    EXPECT_EQ(out["gasPriceGwei"], "1.06");
    EXPECT_EQ(out["activeView"], "wallet");
    EXPECT_EQ(out["sendAssetChoice"], "USDG");
    EXPECT_EQ(out["sendStep"], "form");
    EXPECT_EQ(out["ownerCheck"], "none");
    EXPECT_TRUE(out["showSplash"].get<bool>());
    EXPECT_TRUE(out["openFaqIndex"].is_null());
    EXPECT_TRUE(out["receiveQr"].is_null());
    EXPECT_TRUE(out["simulation"].is_null());
    EXPECT_EQ(out["transactions"], nlohmann::ordered_json::array());
}

TEST(PublishedState, ShowsOnlyRecordsOfTheStoredHistory) {
    AppState s;
    // Four entries, of which only the first and last are objects.
    s.transactions = *parseHistory(R"([{"id":"tx-1","type":"send"},42,"x",{"id":"tx-0"}])");
    auto out = publishedState(s, "");
    ASSERT_EQ(out["transactions"].size(), 2u);
    EXPECT_EQ(out["transactions"][1]["id"], "tx-0");
    // The filter works on the published copy; the state still holds the number and the string.
    EXPECT_EQ(s.transactions.size(), 4u);  // nothing stored is dropped
}

TEST(History, RecordKeysInOrderAndMissingHashLeftOut) {
    HistoryRecord r{"tx-5", std::nullopt, "send", "0xabc", "1.50", "ETH", 5, "confirmed"};
    EXPECT_EQ(toJson(r).dump(),
              R"({"id":"tx-5","type":"send","counterparty":"0xabc","amount":"1.50","asset":"ETH","timestamp":5,"status":"confirmed"})");
    r.hash = "0xdead";
    // The first 33 characters show the hash placed directly after the id.
    EXPECT_EQ(toJson(r).dump().substr(0, 33), R"({"id":"tx-5","hash":"0xdead","typ)");
    EXPECT_EQ(historyKey("0xAbCDEF"), "quorvant_transactions_0xabcdef");
    EXPECT_FALSE(parseHistory("{not json"));
    // A JSON object is not a history list.
    EXPECT_FALSE(parseHistory(R"({"id":1})"));
    EXPECT_TRUE(parseHistory("[]"));
}

TEST(UtcClock, TwoDigitFieldsThenUtc) {
    EXPECT_EQ(utcClockText(0), "00:00:00 UTC");
    // Nine hours, five minutes, one second and 999 ms: the milliseconds are dropped, not rounded
    // up.
    EXPECT_EQ(utcClockText(((9 * 60 + 5) * 60 + 1) * 1000LL + 999), "09:05:01 UTC");
    EXPECT_EQ(utcClockText(1'760'000'000'000), "08:53:20 UTC");
}

}  // namespace
}  // namespace quorvant::app
