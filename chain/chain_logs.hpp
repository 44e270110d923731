#pragma once
/// What the chain's logs and receipts say about the wallet's transfers: the EntryPoint's
/// UserOperationEvent for an operation hash, a transaction receipt's status, and USDG Transfer
/// logs to the wallet. Every reader takes a JSON-RPC result as any node may send it and throws
/// std::runtime_error (quoting at most a short part of the answer) when it is not what the
/// method promises; none of them ends the process.

#include "eth/hex.hpp"
#include "eth/u256.hpp"
#include "net/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::chain {

/// The most logs one answer may hold; a node that sends more is refused rather than read.
inline constexpr std::size_t MAX_LOGS_PER_ANSWER = 10000;

/// One entry of an eth_getLogs result. Hashes and topics are "0x" and 64 lowercase digits.
struct LogEntry {
    std::string address;  // lower case
    std::vector<std::string> topics;
    eth::Bytes data;
    std::string transactionHash;
    std::uint64_t blockNumber = 0;
    std::uint64_t logIndex = 0;
};

/// keccak256 of the event signatures, as the logs' first topic.
const std::string& userOperationEventTopic();
const std::string& transferEventTopic();

/// "0x" then 64 lowercase digits of a 32-byte hash given in any letter case; nothing otherwise.
std::optional<std::string> normalizeHash(std::string_view text);

/// An address as a log topic: 12 zero bytes, then its 20 bytes.
std::string addressTopic(std::string_view address);

/// An eth_getLogs result: a list of log objects. Logs marked removed (a reorganisation) are
/// left out.
std::vector<LogEntry> readLogs(const net::Json& result);

/// How the EntryPoint ended an operation.
struct OperationOutcome {
    std::string transactionHash;
    bool success = false;
};

/// The EntryPoint's UserOperationEvent for opHash among logs, emitted by entryPoint.
std::optional<OperationOutcome> findOperationEvent(const std::vector<LogEntry>& logs, std::string_view opHash,
                                                   std::string_view entryPoint);

/// An eth_getTransactionReceipt result: nothing while the transaction is unknown or not mined
/// (null), else whether its status is 1.
std::optional<bool> readReceiptStatus(const net::Json& result);

/// One Transfer of the token to the wallet.
struct IncomingTransfer {
    std::string from;  // lower case
    eth::u256 amount;
    std::string transactionHash;
    std::uint64_t blockNumber = 0;
    std::uint64_t logIndex = 0;
};

/// The token's Transfer logs whose recipient is `to`, in the order given.
std::vector<IncomingTransfer> findIncomingTransfers(const std::vector<LogEntry>& logs, std::string_view token,
                                                    std::string_view to);

/// A quantity that must fit in 64 bits (block numbers, timestamps); throws like readQuantity.
std::uint64_t readSmallQuantity(const net::Json& value, const std::string& what);

}  // namespace quorvant::chain
