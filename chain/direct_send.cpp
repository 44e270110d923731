/*
 * Sends ETH or a USDG token transfer as a plain signed transaction, used when the bundler path
 * fails in a recognised way. sendDirectTransfer builds the call and asks the endpoint to fill it.
 * It then fills any gaps in a Plan from separate nonce, block, fee and gas reads, checks the
 * result against the caller's limits, signs with the device key and submits the raw bytes.
 * readFill, feesComplete and checkLimits all work on the same Plan, whose optional fields record
 * what is already decided; later steps only fill fields that are still empty. Node fee caps pass
 * through raised, which adds 20 % in unbounded integers and refuses results above 256 bits.
 */
#include "chain/direct_send.hpp"

#include "chain/chain_client.hpp"
#include "chain/network.hpp"
#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "eth/transaction.hpp"
#include "net/text.hpp"
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorvant::chain {

// Plain substring search on the raw text, so case matters and an empty text never matches.
bool isFallbackTrigger(std::string_view errorText) {
    for (std::string_view marker : {"eth_sendUserOperation", "BUNDLER_ERROR", "-32601"}) {
        if (errorText.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

// Code 3 decides on its own. Otherwise the whole message is lower-cased byte by byte, so that
// "Execution Reverted" also matches.
bool isExecutionRevert(const RpcError& error) {
    if (error.code() == 3) return true;
    std::string text = error.what();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("execution reverted") != std::string::npos ||
           text.find("gas required exceeds allowance") != std::string::npos;
}

namespace {

// What the endpoint's filled transaction (or the later reads) decided.
struct Plan {
    // Empty means undecided; feesComplete treats an undecided type as missing fees, which forces
    // the block read.
    std::optional<int> type;  // 2, or 0 for legacy
    std::optional<eth::u256> nonce;
    std::optional<eth::u256> gas;
    std::optional<eth::u256> maxFeePerGas;
    std::optional<eth::u256> maxPriorityFeePerGas;
    std::optional<eth::u256> gasPrice;
};

// An absent or non-string field gives nullopt, so a node that omits a field leaves it to the later
// reads.
std::optional<eth::u256> quantityField(const net::Json& tx, const char* key) {
    if (!tx.contains(key) || !tx[key].is_string()) return std::nullopt;
    return eth::parseHexQuantity(tx[key].get<std::string>());
}

// Fee arithmetic in unbounded integers, range-checked: a node's fee near 2^256 must not wrap
// into a small one.
eth::u256 checked(const eth::BigInt& value) {
    // The comparison is made in BigInt before narrowing, so the u256 conversion below never
    // receives a value that does not fit.
    if (value > eth::BigInt(eth::u256Max())) throw std::runtime_error("Nothing sent: the node's fee is out of range.");
    return eth::u256(value);
}

// Multiplies before dividing and rounds down: 101 becomes 1212 / 10 = 121, and 100 becomes 120.
eth::u256 raised(const eth::u256& fee) { return checked(eth::BigInt(fee) * 12 / 10); }

// Used for max fee = raised base fee + priority fee; the sum is range-checked like any raised fee.
eth::u256 sum(const eth::u256& a, const eth::u256& b) { return checked(eth::BigInt(a) + eth::BigInt(b)); }

// An answer without a tx object leaves the plan untouched, so every value then comes from the
// reads in sendDirectTransfer.
void readFill(const net::Json& answer, Plan& plan) {
    if (!answer.is_object() || !answer.contains("tx") || !answer["tx"].is_object()) return;
    const net::Json& tx = answer["tx"];
    // Checked before any field is copied. This runtime_error is not an RpcError, so the catch
    // around the fill in sendDirectTransfer does not swallow it.
    if (auto chainId = quantityField(tx, "chainId"); chainId && *chainId != NETWORK.chainId) {
        throw std::runtime_error("The endpoint filled the transaction for chain id " + eth::toDecimal(*chainId) +
                                 ", not " + std::to_string(NETWORK.chainId) + " (" + NETWORK.name + ").");
    }
    if (auto type = quantityField(tx, "type")) {
        if (*type == 2) plan.type = 2;
        // Type 1 is signed as legacy. Any other type leaves the decision to the inference below or
        // to the block read.
        if (*type == 0 || *type == 1) plan.type = 0;
    }
    plan.nonce = quantityField(tx, "nonce");
    plan.gas = quantityField(tx, "gas");
    // The priority fee is kept as given, while the two fee caps below get the 20 % margin.
    plan.maxPriorityFeePerGas = quantityField(tx, "maxPriorityFeePerGas");
    if (auto fee = quantityField(tx, "maxFeePerGas")) plan.maxFeePerGas = raised(*fee);
    if (auto price = quantityField(tx, "gasPrice")) plan.gasPrice = raised(*price);
    // Without a type field, the fee fields decide: both EIP-1559 fees mean 2, and a gas price
    // without a max fee means 0. A lone max fee leaves the type open.
    if (!plan.type) {
        if (plan.maxFeePerGas && plan.maxPriorityFeePerGas) plan.type = 2;
        else if (plan.gasPrice && !plan.maxFeePerGas) plan.type = 0;
    }
}

bool feesComplete(const Plan& plan) {
    if (plan.type == 2) return plan.maxFeePerGas && plan.maxPriorityFeePerGas;
    if (plan.type == 0) return plan.gasPrice.has_value();
    return false;
}

// Everything the node proposed, against what the user was shown: nothing is signed otherwise.
void checkLimits(const Plan& plan, const DirectSendLimits& limits) {
    // Precondition: gas, nonce and the fees of the chosen type are all set; sendDirectTransfer
    // calls this only after its reads have ensured that.
    if (*plan.gas > limits.maxGas) {
        throw std::runtime_error("Nothing sent: the node's gas limit " + eth::toDecimal(*plan.gas) +
                                 " is above this transfer's cap of " + eth::toDecimal(limits.maxGas) + ".");
    }
    // The cap is compared with the raised fee, which is the value that will actually be signed.
    const eth::u256& fee = plan.type == 2 ? *plan.maxFeePerGas : *plan.gasPrice;
    if (fee > limits.maxFeePerGas) {
        throw std::runtime_error("Nothing sent: the node's fee " + eth::toDecimal(fee) + " wei per gas is above the cap " +
                                 eth::toDecimal(limits.maxFeePerGas) + ".");
    }
    // Compared with the raised max fee: a max fee of 100 becomes 120, so a priority fee of 121 is
    // refused while 120 would pass.
    if (plan.type == 2 && *plan.maxPriorityFeePerGas > *plan.maxFeePerGas) {
        throw std::runtime_error("Nothing sent: the node's priority fee is above its max fee per gas.");
    }
}

// The device key's 32 bytes, wiped when it goes out of scope.
struct KeyBytes {
    eth::SecretKey bytes{};
    // Runs on every exit from the signing block, including the invalid-key throw and a throwing
    // signTransaction.
    ~KeyBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

asio::awaitable<std::string> sendDirectTransfer(RpcTransport& rpc, std::string deviceKey, std::string asset,
                                                std::string recipient, eth::u256 amount, DirectSendLimits limits) {
    auto signer = wallet::LocalShardSigner::fromPrivateKey(deviceKey, "device");
    // Wipes this function's own copy of the key text; the signer keeps the key for the signing
    // step below.
    sodium_memzero(deviceKey.data(), deviceKey.size());
    const std::string from = signer.address();
    // Exact match only: any other asset string, including "eth", goes out as a USDG token
    // transfer.
    const bool eth = asset == "ETH";

    std::string to;
    eth::Bytes data;
    if (eth) {
        to = recipient;
    } else {
        // For a token, the transaction goes to the token contract with zero value, and the
        // recipient and amount travel in the calldata.
        static const auto selector = eth::selectorOf("transfer(address,uint256)");
        data = eth::encodeCall(selector, {eth::parseAddress(recipient), amount});
        to = wallet::USDG_ADDRESS;
    }
    const eth::Address toAddress = eth::parseAddress(to);

    // The call object in key order data, from, [fees], [nonce], to, value.
    auto callObject = [&](const Plan* plan) {
        // A null plan gives the bare call for eth_fillTransaction. With a plan, its type's fees
        // and its nonce are added, so eth_estimateGas sees the transaction as it will be signed.
        net::Json call = net::Json::object();
        if (!eth) call["data"] = eth::toHex(data);
        call["from"] = from;
        if (plan) {
            if (plan->type == 2) {
                call["maxFeePerGas"] = eth::toHexQuantity(*plan->maxFeePerGas);
                call["maxPriorityFeePerGas"] = eth::toHexQuantity(*plan->maxPriorityFeePerGas);
            } else {
                call["gasPrice"] = eth::toHexQuantity(*plan->gasPrice);
            }
            call["nonce"] = eth::toHexQuantity(*plan->nonce);
        }
        call["to"] = to;
        if (eth) call["value"] = eth::toHexQuantity(amount);
        return call;
    };

    Plan plan;
    try {
        net::Json params = net::Json::array({callObject(nullptr)});
        std::string method = "eth_fillTransaction";
        net::Json filled = co_await rpc.request(method, std::move(params));
        readFill(filled, plan);
    } catch (const RpcError& e) {
        // A revert means the transfer itself would fail, so nothing more is requested. Every other
        // RpcError is dropped and the reads take over.
        if (isExecutionRevert(e)) throw;
        // Endpoints that do not fill transactions are common; the reads below do the same.
    }

    if (!plan.nonce) {
        // "pending" also counts the address's transactions not yet mined, so the nonce comes after
        // them.
        net::Json params = net::Json::array({from, "pending"});
        std::string method = "eth_getTransactionCount";
        net::Json count = co_await rpc.request(method, std::move(params));
        plan.nonce = readQuantity(count, method);
    }

    if (!feesComplete(plan)) {
        net::Json params = net::Json::array({"latest", false});
        std::string method = "eth_getBlockByNumber";
        net::Json block = co_await rpc.request(method, std::move(params));
        if (!block.is_object()) throw std::runtime_error("Invalid eth_getBlockByNumber result: " + net::quotePeer(net::dumpCompact(block)));
        std::optional<eth::u256> baseFee;
        // A present field, even 0x0, counts as a base fee and selects EIP-1559; only an absent or
        // null field selects legacy.
        if (block.contains("baseFeePerGas") && !block["baseFeePerGas"].is_null()) {
            baseFee = readQuantity(block["baseFeePerGas"], "eth_getBlockByNumber baseFeePerGas");
        }
        if (!plan.type) plan.type = baseFee ? 2 : 0;
        if (plan.type == 2) {
            if (!plan.maxPriorityFeePerGas) {
                std::optional<eth::u256> priority;
                // Any failure here, whether a refused method or an unreadable answer, is caught,
                // and the gas-price estimate below is used instead.
                try {
                    std::string priorityMethod = "eth_maxPriorityFeePerGas";
                    net::Json answer = co_await rpc.request(priorityMethod);
                    priority = readQuantity(answer, priorityMethod);
                } catch (const std::exception&) {
                    // Estimated from the gas price below.
                }
                if (!priority) {
                    std::string priceMethod = "eth_gasPrice";
                    net::Json answer = co_await rpc.request(priceMethod);
                    eth::u256 gasPrice = readQuantity(answer, priceMethod);
                    eth::u256 base = baseFee.value_or(0);
                    // Floors at zero: a gas price of 1000 over a base fee of 100 gives 900, and a
                    // gas price of 50 gives 0.
                    priority = gasPrice > base ? eth::u256(gasPrice - base) : eth::u256(0);
                }
                plan.maxPriorityFeePerGas = priority;
            }
            // Base fee 100 and priority 1000000000 give 120 + 1000000000 = 1000000120.
            if (!plan.maxFeePerGas) plan.maxFeePerGas = sum(raised(baseFee.value_or(0)), *plan.maxPriorityFeePerGas);
        } else if (!plan.gasPrice) {
            std::string priceMethod = "eth_gasPrice";
            net::Json answer = co_await rpc.request(priceMethod);
            // The legacy price gets the same margin: 1000 becomes 1200.
            plan.gasPrice = raised(readQuantity(answer, priceMethod));
        }
    }

    if (!plan.gas) {
        // Every field that callObject dereferences is set by now: the nonce from the fill or the
        // count, and the fees from the fill or the block branch.
        net::Json params = net::Json::array({callObject(&plan)});
        std::string method = "eth_estimateGas";
        net::Json estimate = co_await rpc.request(method, std::move(params));
        // The estimate is signed as the gas limit, with no margin added.
        plan.gas = readQuantity(estimate, method);
    }

    // Runs before the key is decoded, so a refused proposal never touches key material.
    checkLimits(plan, limits);

    eth::Bytes raw;
    {
        KeyBytes key;
        // Decoded once into a vector that is wiped here (parseHexFixed would leave its own
        // decoding buffer behind unwiped).
        auto parsed = eth::parseHex(signer.privateKey());
        // A key that is not exactly 32 bytes is refused only after the decoded copy has been
        // wiped.
        const bool valid = parsed && parsed->size() == key.bytes.size();
        if (valid) std::copy(parsed->begin(), parsed->end(), key.bytes.begin());
        if (parsed) sodium_memzero(parsed->data(), parsed->size());
        if (!valid) throw std::invalid_argument("invalid device key");
        if (plan.type == 2) {
            eth::Eip1559Transaction tx;
            tx.chainId = NETWORK.chainId;
            tx.nonce = *plan.nonce;
            tx.maxPriorityFeePerGas = *plan.maxPriorityFeePerGas;
            tx.maxFeePerGas = *plan.maxFeePerGas;
            tx.gasLimit = *plan.gas;
            tx.to = toAddress;
            // Zero for a token transfer, whose amount is already in data.
            tx.value = eth ? amount : eth::u256(0);
            tx.data = data;
            raw = eth::signTransaction(tx, key.bytes);
        } else {
            eth::LegacyTransaction tx;
            tx.chainId = NETWORK.chainId;
            tx.nonce = *plan.nonce;
            tx.gasPrice = *plan.gasPrice;
            tx.gasLimit = *plan.gas;
            tx.to = toAddress;
            tx.value = eth ? amount : eth::u256(0);
            tx.data = data;
            raw = eth::signTransaction(tx, key.bytes);
        }
    }

    net::Json params = net::Json::array({eth::toHex(raw)});
    std::string method = "eth_sendRawTransaction";
    // Unlike the other requests, this one passes false; the tests expect exactly one raw send even
    // when the endpoint answers with HTTP 503.
    net::Json hash = co_await rpc.request(method, std::move(params), false);
    // The hash is returned as the endpoint wrote it, without checking its length or form.
    if (!hash.is_string()) throw std::runtime_error("Invalid eth_sendRawTransaction result: " + net::quotePeer(net::dumpCompact(hash)));
    co_return hash.get<std::string>();
}

}  // namespace quorvant::chain
