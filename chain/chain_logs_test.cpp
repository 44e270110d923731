/*
 * Checks the log readers against hand-built JSON-RPC log objects: readLogs turns a JSON array into
 * logs, which findOperationEvent and findIncomingTransfers then filter by emitter, topics and the
 * removed flag. Malformed answers must throw std::runtime_error with a bounded message, and
 * readReceiptStatus must tell pending, success and failure apart and throw on anything else.
 */
#include "chain/chain_logs.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvant::chain {
namespace {

using net::Json;

const std::string ENTRY_POINT = "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789";
const std::string TOKEN = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";
const std::string WALLET = "0x00000000000000000000000000000000000000AA";
const std::string SENDER = "0x00000000000000000000000000000000000000bb";
// OP and TX are both 32-byte hashes written as 64 hex digits, so passing TX as the operation hash
// is well formed yet matches no log.
const std::string OP = "0x" + std::string(62, '1') + "AB";
const std::string TX = "0x" + std::string(64, 'c');

// Pads a value to one 32-byte ABI word: the hex text without its 0x, left-filled with zeros to 64
// digits, so word(3) is 63 zeros and a 3.
std::string word(std::uint64_t value) {
    std::string hex = eth::toHexQuantity(eth::u256(value)).substr(2);
    return std::string(64 - hex.size(), '0') + hex;
}

// The topics are the event topic, OP, then the wallet and sender as address topics; the data's
// second word, 1 or 0, is what the reader takes as success. emitter lets a test make the same log
// come from another contract.
Json operationLog(bool success, const std::string& emitter = ENTRY_POINT) {
    return Json{{"address", emitter},
                {"topics", Json::array({userOperationEventTopic(), OP, addressTopic(WALLET), addressTopic(SENDER)})},
                {"data", "0x" + word(3) + word(success ? 1 : 0) + word(100) + word(200)},
                {"transactionHash", TX},
                {"blockNumber", "0x10"},
                {"logIndex", "0x2"}};
}

// A token Transfer log from SENDER to `to`, with the amount as its single data word.
Json transferLog(const std::string& to, std::uint64_t amount) {
    return Json{{"address", TOKEN},
                {"topics", Json::array({transferEventTopic(), addressTopic(SENDER), addressTopic(to)})},
                {"data", "0x" + word(amount)},
                {"transactionHash", TX},
                {"blockNumber", "0x11"},
                {"logIndex", "0x0"}};
}

TEST(ChainLogs, TheOperationEventGivesItsTransactionAndSuccess) {
    // Both logs match and differ only in success; the found event carries false, the first one's.
    auto found = findOperationEvent(readLogs(Json::array({operationLog(false), operationLog(true)})), OP, ENTRY_POINT);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->transactionHash, TX);
    EXPECT_FALSE(found->success);
    EXPECT_TRUE(findOperationEvent(readLogs(Json::array({operationLog(true)})), OP, ENTRY_POINT)->success);
    // Another emitter, another hash, a removed log: not the operation's event.
    EXPECT_FALSE(findOperationEvent(readLogs(Json::array({operationLog(true, TOKEN)})), OP, ENTRY_POINT));
    EXPECT_FALSE(findOperationEvent(readLogs(Json::array({operationLog(true)})), TX, ENTRY_POINT));
    Json removed = operationLog(true);
    // Everything else matches, so only the removed flag keeps this log from being the event.
    removed["removed"] = true;
    EXPECT_FALSE(findOperationEvent(readLogs(Json::array({removed})), OP, ENTRY_POINT));
}

TEST(ChainLogs, IncomingTransfersAreTheTokensTransfersToTheWallet) {
    // Of the three transfers only the first is both emitted by TOKEN and sent to WALLET: other
    // goes to SENDER, fromElsewhere has the right recipient but another emitter.
    Json other = transferLog(SENDER, 5);
    Json fromElsewhere = transferLog(WALLET, 6);
    fromElsewhere["address"] = ENTRY_POINT;
    auto found = findIncomingTransfers(readLogs(Json::array({transferLog(WALLET, 1500000), other, fromElsewhere})),
                                       TOKEN, WALLET);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].from, SENDER);
    EXPECT_EQ(found[0].amount, eth::u256(1500000));
    // blockNumber 0x11 is read as 17.
    EXPECT_EQ(found[0].blockNumber, 0x11u);
}

TEST(ChainLogs, MalformedAnswersAreRefusedWithAShortQuote) {
    // Builds a one-entry list from a valid operation log with one field replaced, so each case has
    // exactly one fault.
    auto with = [](const char* key, Json value) {
        Json log = operationLog(true);
        log[key] = std::move(value);
        return Json::array({log});
    };
    const std::string longText(5000, 'x');
    // 0x1 followed by 16 zeros is 2^64, one past what a 64-bit block number holds.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"not a list", Json::object()},
        {"an entry not an object", Json::array({1})},
        {"short topic", with("topics", Json::array({"0x12"}))},
        {"five topics", with("topics", Json::array({OP, OP, OP, OP, OP}))},
        {"odd data", with("data", "0x123")},
        {"no transaction hash", with("transactionHash", nullptr)},
        {"block number too big", with("blockNumber", "0x1" + std::string(16, '0'))},
        {"long address", with("address", longText)},
    };
    for (const auto& [name, result] : cases) {
        try {
            (void)readLogs(result);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            // The bound holds even for the 5000-character address, so the error can quote only
            // part of the input.
            EXPECT_LT(std::string(e.what()).size(), 1500u) << name;
        }
    }
}

TEST(ChainLogs, ReceiptStatus) {
    // A null receipt and one without a block number are both pending and give no value; with a
    // block, status 0x1 is true and 0x0 false.
    EXPECT_FALSE(readReceiptStatus(nullptr));
    EXPECT_FALSE(readReceiptStatus(Json{{"status", "0x1"}, {"blockNumber", nullptr}}));
    EXPECT_EQ(readReceiptStatus(Json{{"status", "0x1"}, {"blockNumber", "0x5"}}), true);
    EXPECT_EQ(readReceiptStatus(Json{{"status", "0x0"}, {"blockNumber", "0x5"}}), false);
    // A bare string, a receipt without status and a status other than 0 or 1 are malformed and
    // throw.
    for (const Json& bad : {Json("0x1"), Json{{"blockNumber", "0x5"}}, Json{{"status", "0x2"}, {"blockNumber", "0x5"}}}) {
        EXPECT_THROW((void)readReceiptStatus(bad), std::runtime_error) << bad.dump();
    }
}

}  // namespace
}  // namespace quorvant::chain
