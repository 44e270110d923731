#pragma once
/// The direct-send fallback: when the bundler refuses a transfer in one particular way, the same
/// transfer goes out as an ordinary network transaction from the device key's own address,
/// signed by that key alone (EIP-1559, or legacy EIP-155 where the chain has no base fee), for
/// chain 4663.

#include "chain/rpc.hpp"
#include "eth/u256.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace quorvant::chain {

/// True when the bundler's error text holds "eth_sendUserOperation", "BUNDLER_ERROR" or
/// "-32601" (case-sensitive).
bool isFallbackTrigger(std::string_view errorText);

/// True for an execution revert: JSON-RPC code 3, or a text holding "execution reverted" or
/// "gas required exceeds allowance" in any case.
bool isExecutionRevert(const RpcError& error);

/// What the node may propose for one fallback transfer. Gas, fees and nonce all come from the
/// node; these bounds keep it from spending more of the device address's ETH than the user was
/// shown.
struct DirectSendLimits {
    eth::u256 maxGas;        ///< highest gas limit that is signed
    eth::u256 maxFeePerGas;  ///< highest max fee per gas (gas price when legacy), in wei, after the +20 %
};

/// Sends `amount` base units of `asset` ("ETH", else USDG) to `recipient` from the device key's
/// address and returns the transaction hash as the endpoint gives it. Requests, in order:
/// eth_fillTransaction; then for what the fill left out eth_getTransactionCount (pending),
/// eth_getBlockByNumber (latest), eth_maxPriorityFeePerGas (eth_gasPrice if that fails) or
/// eth_gasPrice, eth_estimateGas; then eth_sendRawTransaction, which is never repeated.
/// Fails with the error of the request that failed; a fill that reverts fails the send. A fill
/// for another chain, a gas limit or fee above `limits`, a priority fee above the max fee, or
/// fee arithmetic beyond 256 bits fails with a runtime_error before anything is signed.
asio::awaitable<std::string> sendDirectTransfer(RpcTransport& rpc, std::string deviceKey, std::string asset,
                                                std::string recipient, eth::u256 amount, DirectSendLimits limits);

}  // namespace quorvant::chain
