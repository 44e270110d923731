/*
 * Reads balances, gas estimates, nonces, ownership, blocks, logs and receipts from the network.
 * Each method builds the JSON-RPC params, awaits one request on the transport and checks the
 * answer. ChainClient keeps only a pointer to the transport it was given, so that transport must
 * outlive it. Quantities go through readQuantity or readSmallQuantity, contract reads through
 * callUint256, and logs and receipts through the readers of chain_logs; an answer of the wrong
 * shape throws std::runtime_error rather than yielding a default.
 */
#include "chain/chain_client.hpp"

#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "net/text.hpp"
#include "wallet/user_operation.hpp"

#include <stdexcept>

namespace quorvant::chain {

// Only a string that parseHexQuantity accepts gets through; a number, null or malformed string
// falls to the throw, which quotes the answer as compact JSON.
eth::u256 readQuantity(const net::Json& result, const std::string& method) {
    if (result.is_string()) {
        if (auto value = eth::parseHexQuantity(result.get<std::string>())) return *value;
    }
    throw std::runtime_error("Invalid " + method + " result: expected a hex quantity, got " + net::quotePeer(net::dumpCompact(result)));
}

namespace {

// eth_call on a view function that returns one uint256.
asio::awaitable<eth::u256> callUint256(RpcTransport& rpc, const std::string& to, const eth::Bytes& data,
                                       const std::string& function) {
    net::Json call = net::Json::object();
    call["data"] = eth::toHex(data);
    call["to"] = to;
    net::Json params = net::Json::array({call, "latest"});
    std::string method = "eth_call";
    net::Json result = co_await rpc.request(method, std::move(params));
    std::optional<eth::Bytes> bytes;
    // bytes stays empty when the answer is not a string or not hex, and the next line reports that
    // as an invalid result.
    if (result.is_string()) bytes = eth::parseHex(result.get<std::string>());
    if (!bytes) throw std::runtime_error("Invalid eth_call result for \"" + function + "\": " + net::quotePeer(net::dumpCompact(result)));
    // An address with no code answers "0x", which parses to zero bytes; this case is kept apart
    // from a malformed answer so the error names the function.
    if (bytes->empty()) {
        throw std::runtime_error("The contract function \"" + function + "\" returned no data (\"0x\").");
    }
    // decodeUint256 gives nothing when the bytes cannot be read as one uint256; result is a string
    // here, since the bytes were parsed from it.
    auto value = eth::decodeUint256(*bytes);
    if (!value) throw std::runtime_error("Cannot decode the result of \"" + function + "\": " + net::quotePeer(result.get<std::string>()));
    co_return *value;
}

}  // namespace

asio::awaitable<eth::u256> ChainClient::getEthBalance(std::string address) {
    net::Json params = net::Json::array({address, "latest"});
    std::string method = "eth_getBalance";
    net::Json result = co_await rpc_->request(method, std::move(params));
    co_return readQuantity(result, "eth_getBalance");
}

asio::awaitable<eth::u256> ChainClient::getUsdgBalance(std::string address) {
    // The selector is computed on the first call and reused afterwards; encodeCall appends the
    // parsed address as the single argument.
    static const auto selector = eth::selectorOf("balanceOf(address)");
    eth::Bytes data = eth::encodeCall(selector, {eth::parseAddress(address)});
    std::string to = wallet::USDG_ADDRESS;
    std::string function = "balanceOf";
    co_return co_await callUint256(*rpc_, to, data, function);
}

asio::awaitable<eth::u256> ChainClient::estimateEthTransfer(std::string from, std::string to, eth::u256 value) {
    net::Json call = net::Json::object();
    call["from"] = from;
    call["to"] = to;
    call["value"] = eth::toHexQuantity(value);
    net::Json params = net::Json::array({call});
    std::string method = "eth_estimateGas";
    net::Json result = co_await rpc_->request(method, std::move(params));
    co_return readQuantity(result, "eth_estimateGas");
}

asio::awaitable<eth::u256> ChainClient::estimateUsdgTransfer(std::string from, std::string to, eth::u256 amount) {
    static const auto selector = eth::selectorOf("transfer(address,uint256)");
    // The recipient travels inside the call data, while the call object's to is the token contract
    // and its from is the sender.
    eth::Bytes data = eth::encodeCall(selector, {eth::parseAddress(to), amount});
    net::Json call = net::Json::object();
    call["data"] = eth::toHex(data);
    call["from"] = from;
    call["to"] = wallet::USDG_ADDRESS;
    net::Json params = net::Json::array({call});
    std::string method = "eth_estimateGas";
    net::Json result = co_await rpc_->request(method, std::move(params));
    co_return readQuantity(result, "eth_estimateGas");
}

asio::awaitable<eth::u256> ChainClient::getAccountNonce(std::string sender) {
    static const auto selector = eth::selectorOf("getNonce(address,uint192)");
    // The second argument is the nonce key; 0 reads the sequence under key 0.
    eth::Bytes data = eth::encodeCall(selector, {eth::parseAddress(sender), eth::u256(0)});
    std::string to = wallet::ENTRY_POINT_ADDRESS;
    std::string function = "getNonce";
    co_return co_await callUint256(*rpc_, to, data, function);
}

asio::awaitable<bool> ChainClient::isOwner(std::string account, std::string owner) {
    static const auto selector = eth::selectorOf("isOwner(address)");
    eth::Bytes data = eth::encodeCall(selector, {eth::parseAddress(owner)});
    // Only A to F are lowered, which is enough for a hex address, so the request's to is lower
    // case whatever case the caller used.
    for (char& c : account) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    std::string function = "isOwner";
    eth::u256 answer = co_await callUint256(*rpc_, account, data, function);
    // A bool comes back as a uint256 word of 0 or 1; any larger value is refused instead of being
    // read as true.
    if (answer > 1) throw std::runtime_error("Invalid isOwner result: not a bool");
    co_return answer == 1;
}

asio::awaitable<std::uint64_t> ChainClient::getBlockNumber() {
    std::string method = "eth_blockNumber";
    net::Json params = net::Json::array();
    net::Json result = co_await rpc_->request(method, std::move(params));
    // readSmallQuantity refuses numbers beyond 64 bits, so such a height throws instead of being
    // cut short.
    co_return readSmallQuantity(result, "eth_blockNumber result");
}

asio::awaitable<std::vector<LogEntry>> ChainClient::getLogs(std::string address, net::Json topics,
                                                            std::uint64_t fromBlock, std::uint64_t toBlock) {
    net::Json filter = net::Json::object();
    filter["address"] = address;
    filter["topics"] = std::move(topics);
    filter["fromBlock"] = eth::toHexQuantity(eth::u256(fromBlock));
    filter["toBlock"] = eth::toHexQuantity(eth::u256(toBlock));
    std::string method = "eth_getLogs";
    net::Json params = net::Json::array({filter});
    net::Json result = co_await rpc_->request(method, std::move(params));
    co_return readLogs(result);
}

asio::awaitable<std::optional<bool>> ChainClient::getReceiptStatus(std::string transactionHash) {
    std::string method = "eth_getTransactionReceipt";
    net::Json params = net::Json::array({transactionHash});
    net::Json result = co_await rpc_->request(method, std::move(params));
    co_return readReceiptStatus(result);
}

asio::awaitable<std::uint64_t> ChainClient::getBlockTime(std::uint64_t number) {
    std::string method = "eth_getBlockByNumber";
    // false asks for transaction hashes only, not full transactions, since only the timestamp is
    // read.
    net::Json params = net::Json::array({eth::toHexQuantity(eth::u256(number)), false});
    net::Json result = co_await rpc_->request(method, std::move(params));
    // A null answer for an unknown block fails here too, rather than giving a time.
    if (!result.is_object() || !result.contains("timestamp")) {
        throw std::runtime_error("Invalid eth_getBlockByNumber result: " + net::quotePeer(net::dumpCompact(result)));
    }
    co_return readSmallQuantity(result["timestamp"], "block timestamp");
}

}  // namespace quorvant::chain
