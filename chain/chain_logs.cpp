/*
 * Reads eth_getLogs and receipt answers into checked entries, then searches them for the
 * EntryPoint's outcome of an operation or for token transfers to an address. readLogs validates
 * each log and lowers addresses and topics, so the finders can match with plain string equality
 * against lowerCase or addressTopic of their inputs. Every malformed value goes through refuse,
 * which throws std::runtime_error quoting it. Event topics are computed once, on first use.
 */
#include "chain/chain_logs.hpp"

#include "eth/keccak.hpp"
#include "net/text.hpp"

#include <limits>
#include <stdexcept>

namespace quorvant::chain {
namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

[[noreturn]] void refuse(const std::string& what, const net::Json& value) {
    throw std::runtime_error("Invalid " + what + ": " + net::quotePeer(net::dumpCompact(value)));
}

// The key must hold a string, and that string a 32-byte hash; a missing key quotes the whole
// object, a bad hash only the value.
std::string hashMember(const net::Json& object, const char* key, const char* what) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) refuse(what, object);
    auto hash = normalizeHash(it->get<std::string>());
    if (!hash) refuse(what, *it);
    return *hash;
}

}  // namespace

const std::string& userOperationEventTopic() {
    static const std::string topic =
        eth::toHex(eth::keccak256("UserOperationEvent(bytes32,address,address,uint256,bool,uint256,uint256)"));
    return topic;
}

const std::string& transferEventTopic() {
    static const std::string topic = eth::toHex(eth::keccak256("Transfer(address,address,uint256)"));
    return topic;
}

// 66 characters is "0x" plus 64 digits, i.e. 32 bytes; the result is lower case, so the same hash
// given in any case compares equal.
std::optional<std::string> normalizeHash(std::string_view text) {
    if (text.size() != 66 || !eth::isPrefixedHex(text)) return std::nullopt;
    return lowerCase(text);
}

std::string addressTopic(std::string_view address) {
    // Drops the first two characters, taken as "0x", and pads the digits with 24 zeros: a
    // 42-character address gives 66 characters, the width of a hash topic.
    std::string digits = lowerCase(address.substr(address.size() >= 2 ? 2 : 0));
    return "0x" + std::string(24, '0') + digits;
}

std::uint64_t readSmallQuantity(const net::Json& value, const std::string& what) {
    std::optional<eth::u256> quantity;
    if (value.is_string()) quantity = eth::parseHexQuantity(value.get<std::string>());
    // An absent quantity, or one above 2^64 - 1, is refused; for example "0x10000000000000000"
    // (2^64) throws.
    if (!quantity || *quantity > std::numeric_limits<std::uint64_t>::max()) refuse(what, value);
    return static_cast<std::uint64_t>(*quantity);
}

std::vector<LogEntry> readLogs(const net::Json& result) {
    if (!result.is_array()) refuse("eth_getLogs result", result);
    if (result.size() > MAX_LOGS_PER_ANSWER) throw std::runtime_error("Invalid eth_getLogs result: too many logs");
    std::vector<LogEntry> logs;
    logs.reserve(result.size());
    for (const auto& item : result) {
        if (!item.is_object()) refuse("log", item);
        auto removed = item.find("removed");
        // Only a true boolean removes a log; a missing or non-boolean removed field keeps it.
        if (removed != item.end() && removed->is_boolean() && removed->get<bool>()) continue;
        LogEntry log;
        auto address = item.find("address");
        if (address == item.end() || !address->is_string() || address->get<std::string>().size() != 42 ||
            !eth::isPrefixedHex(address->get<std::string>()))
            refuse("log address", item);
        log.address = lowerCase(address->get<std::string>());
        auto topics = item.find("topics");
        // A log holds at most four topics: the event signature and up to three indexed values.
        if (topics == item.end() || !topics->is_array() || topics->size() > 4) refuse("log topics", item);
        for (const auto& topic : *topics) {
            auto hash = topic.is_string() ? normalizeHash(topic.get<std::string>()) : std::nullopt;
            if (!hash) refuse("log topic", topic);
            log.topics.push_back(*hash);
        }
        auto data = item.find("data");
        std::optional<eth::Bytes> bytes;
        if (data != item.end() && data->is_string()) bytes = eth::parseHex(data->get<std::string>());
        if (!bytes) refuse("log data", item);
        log.data = std::move(*bytes);
        log.transactionHash = hashMember(item, "transactionHash", "log transaction hash");
        auto block = item.find("blockNumber");
        auto index = item.find("logIndex");
        if (block == item.end() || index == item.end()) refuse("log position", item);
        log.blockNumber = readSmallQuantity(*block, "log block number");
        log.logIndex = readSmallQuantity(*index, "log index");
        logs.push_back(std::move(log));
    }
    return logs;
}

std::optional<OperationOutcome> findOperationEvent(const std::vector<LogEntry>& logs, std::string_view opHash,
                                                   std::string_view entryPoint) {
    auto wanted = normalizeHash(opHash);
    if (!wanted) return std::nullopt;
    const std::string emitter = lowerCase(entryPoint);
    for (const auto& log : logs) {
        // A UserOperationEvent has four topics: the signature, the operation hash and two indexed
        // addresses.
        if (log.address != emitter || log.topics.size() != 4) continue;
        if (log.topics[0] != userOperationEventTopic() || log.topics[1] != *wanted) continue;
        // nonce, success, actualGasCost, actualGasUsed: four words.
        if (log.data.size() != 128) continue;
        bool success = false;
        // The success word is bytes 32 to 63; any nonzero byte counts as true, so a word of 1
        // means success.
        for (std::size_t i = 32; i < 64; ++i) success = success || log.data[i] != 0;
        // The first matching log wins; later logs with the same hash are not looked at.
        return OperationOutcome{log.transactionHash, success};
    }
    return std::nullopt;
}

std::optional<bool> readReceiptStatus(const net::Json& result) {
    if (result.is_null()) return std::nullopt;
    if (!result.is_object()) refuse("eth_getTransactionReceipt result", result);
    auto block = result.find("blockNumber");
    // Some nodes answer a receipt without a block for a transaction still waiting.
    if (block == result.end() || block->is_null()) return std::nullopt;
    auto status = result.find("status");
    if (status == result.end()) refuse("receipt status", result);
    std::uint64_t value = readSmallQuantity(*status, "receipt status");
    // Status is 0 for a reverted transaction and 1 for a successful one; any other value is
    // refused.
    if (value > 1) refuse("receipt status", *status);
    return value == 1;
}

std::vector<IncomingTransfer> findIncomingTransfers(const std::vector<LogEntry>& logs, std::string_view token,
                                                    std::string_view to) {
    const std::string emitter = lowerCase(token);
    // Both sides are lower case, since readLogs lowered the topics, so equality works whatever
    // case to was given in.
    const std::string recipient = addressTopic(to);
    std::vector<IncomingTransfer> found;
    for (const auto& log : logs) {
        if (log.address != emitter || log.topics.size() != 3 || log.topics[0] != transferEventTopic()) continue;
        // Transfer(from, to, amount) indexes from and to as topics 1 and 2, which leaves the
        // 32-byte amount as the only data.
        if (log.topics[2] != recipient || log.data.size() != 32) continue;
        // An address topic has 12 zero bytes before the address.
        if (log.topics[1].compare(2, 24, std::string(24, '0')) != 0) continue;
        IncomingTransfer t;
        // Offset 26 skips "0x" and the 24 zero digits, leaving the 40 digits of the sender.
        t.from = "0x" + log.topics[1].substr(26);
        t.amount = eth::fromBigEndian(log.data);
        t.transactionHash = log.transactionHash;
        t.blockNumber = log.blockNumber;
        t.logIndex = log.logIndex;
        found.push_back(std::move(t));
    }
    return found;
}

}  // namespace quorvant::chain
