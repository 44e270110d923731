#pragma once
/// The wallet's reads of the network, one JSON-RPC request each (the transport's repeats aside):
/// balances, gas estimates and the smart account's EntryPoint nonce. Quantities in call objects
/// are hex quantities; keys come in the order data, from, to, value. Results that are not what
/// the method promises fail with a clear error.

#include "chain/chain_logs.hpp"
#include "chain/rpc.hpp"
#include "eth/u256.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace quorvant::chain {

class ChainClient {
public:
    explicit ChainClient(RpcTransport& rpc) : rpc_(&rpc) {}

    /// "eth_getBalance" [address unchanged, "latest"].
    asio::awaitable<eth::u256> getEthBalance(std::string address);
    /// "eth_call" [{data: balanceOf(address), to: USDG_ADDRESS}, "latest"], decoded as uint256.
    asio::awaitable<eth::u256> getUsdgBalance(std::string address);
    /// "eth_estimateGas" [{from, to, value}].
    asio::awaitable<eth::u256> estimateEthTransfer(std::string from, std::string to, eth::u256 value);
    /// "eth_estimateGas" [{data: transfer(to, amount), from, to: USDG_ADDRESS}].
    asio::awaitable<eth::u256> estimateUsdgTransfer(std::string from, std::string to, eth::u256 amount);
    /// EntryPoint.getNonce(sender, 0) by "eth_call" [{data, to: ENTRY_POINT_ADDRESS}, "latest"].
    asio::awaitable<eth::u256> getAccountNonce(std::string sender);
    /// The account's isOwner(owner) by "eth_call" [{data, to: account in lower case}, "latest"].
    /// An account without code ("0x") or an answer that is not a bool fails.
    asio::awaitable<bool> isOwner(std::string account, std::string owner);
    /// "eth_blockNumber" [].
    asio::awaitable<std::uint64_t> getBlockNumber();
    /// "eth_getLogs" [{address, topics, fromBlock, toBlock}]; null topics match anything.
    asio::awaitable<std::vector<LogEntry>> getLogs(std::string address, net::Json topics, std::uint64_t fromBlock,
                                                   std::uint64_t toBlock);
    /// "eth_getTransactionReceipt" [hash]: nothing until mined, else whether it succeeded.
    asio::awaitable<std::optional<bool>> getReceiptStatus(std::string transactionHash);
    /// The block's time in seconds, from "eth_getBlockByNumber" [number, false].
    asio::awaitable<std::uint64_t> getBlockTime(std::uint64_t number);

private:
    RpcTransport* rpc_;
};

/// A JSON-RPC hex quantity result as an integer; throws std::runtime_error naming the method
/// when it is not "0x" and 1 to 64 hex digits.
eth::u256 readQuantity(const net::Json& result, const std::string& method);

}  // namespace quorvant::chain
