/*
 * Encodes the smart account's calls and builds, hashes and serialises ERC-4337 v0.6 user
 * operations. A caller fills a PartialUserOperation with fillUserOpDefaults, sets callData from
 * one of the encoders, has the shards sign what getUserOpHash returns, then sends userOpToJson's
 * form with the signature added. Addresses and integers are parsed before any output is built, so
 * bad input throws and nothing is returned.
 */
#include "wallet/user_operation.hpp"

#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"

#include <stdexcept>

namespace quorvant::wallet {

using eth::AbiValue;
using eth::BigInt;
using eth::Bytes;

// Data only: the encoders below use their own cached selectors, but the test checks each entry's
// selector() against known values.
const std::vector<AbiFunction> SMART_ACCOUNT_ABI = {
    {"execute", {{"target", "address"}, {"value", "uint256"}, {"data", "bytes"}}, {}, "nonpayable"},
    {"executeBatch", {{"targets", "address[]"}, {"values", "uint256[]"}, {"datas", "bytes[]"}}, {}, "nonpayable"},
    {"rotateShardA", {{"newShardA", "address"}}, {}, "nonpayable"},
    {"rotateShardC", {{"newShardC", "address"}}, {}, "nonpayable"},
    {"isOwner", {{"account", "address"}}, {{"", "bool"}}, "view"},
};

const std::vector<AbiFunction> ERC20_ABI = {
    {"transfer", {{"to", "address"}, {"amount", "uint256"}}, {{"", "bool"}}, "nonpayable"},
    {"balanceOf", {{"account", "address"}}, {{"", "uint256"}}, "view"},
};

// Input types are joined by commas with no spaces, and parameter names and outputs are ignored,
// e.g. "rotateShardA(address)".
std::string AbiFunction::signature() const {
    std::string out = name + "(";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i > 0) out += ",";
        out += inputs[i].type;
    }
    return out + ")";
}

std::string AbiFunction::selector() const { return eth::toHex(eth::selectorOf(signature())); }

namespace {

// A function-local static is hashed once, on first use, and the language makes its initialization
// thread-safe.
const eth::Selector& executeSelector() {
    static const eth::Selector s = eth::selectorOf("execute(address,uint256,bytes)");
    return s;
}

const eth::Selector& transferSelector() {
    static const eth::Selector s = eth::selectorOf("transfer(address,uint256)");
    return s;
}

// The address rule applies whatever the letter case of the text; encoding uses the bytes.
eth::Address address(std::string_view text) { return eth::parseAddress(text); }

// Empty text gives zero bytes, so "" hashes the same as "0x". An odd digit count such as "0x123"
// throws, naming the field.
Bytes byteField(std::string_view text, const char* field) {
    if (text.empty()) return {};
    auto bytes = eth::parseHex(text);
    if (!bytes) {
        throw std::invalid_argument(std::string("invalid ") + field +
                                    ": expected 0x and an even number of hex digits");
    }
    return *bytes;
}

}  // namespace

// Recipient and amount are checked before the branch, so both assets fail alike. ETH gives the
// selector, three head words and a zero length word: 132 bytes. Any other asset makes the 68-byte
// transfer call the bytes argument of execute to USDG_ADDRESS with value 0: 132 + 68 padded to 96
// = 228 bytes.
std::string encodeTransferCall(std::string_view asset, std::string_view to, const BigInt& amount) {
    eth::Address recipient = address(to);
    eth::u256 value = eth::toU256(amount);
    if (asset == "ETH") {
        return eth::toHex(eth::encodeCall(executeSelector(), {recipient, value, Bytes{}}));
    }
    Bytes tokenCall = eth::encodeCall(transferSelector(), {recipient, value});
    return eth::toHex(eth::encodeCall(executeSelector(), {address(USDG_ADDRESS), eth::u256(0), tokenCall}));
}

std::string encodeRotateShardACall(std::string_view newShardAAddress) {
    static const eth::Selector rotate = eth::selectorOf("rotateShardA(address)");
    return eth::toHex(eth::encodeCall(rotate, {address(newShardAAddress)}));
}

// A default applies only when a field is absent, so an explicit 0 stays 0. p.signature is never
// copied.
UserOperation fillUserOpDefaults(const PartialUserOperation& p) {
    UserOperation op;
    op.sender = p.sender;
    op.nonce = p.nonce.value_or(0);
    op.initCode = p.initCode.value_or("0x");
    op.callData = p.callData;
    op.callGasLimit = p.callGasLimit.value_or(100000);
    op.verificationGasLimit = p.verificationGasLimit.value_or(150000);
    op.preVerificationGas = p.preVerificationGas.value_or(50000);
    op.maxFeePerGas = p.maxFeePerGas.value_or(1000000000);
    op.maxPriorityFeePerGas = p.maxPriorityFeePerGas.value_or(100000000);
    op.paymasterAndData = p.paymasterAndData.value_or("0x");
    return op;
}

std::string getUserOpHash(const UserOperation& op, std::string_view entryPoint, std::uint64_t chainId) {
    // Every check happens before anything is hashed, so a failure leaves no partial result.
    eth::Address sender = address(op.sender);
    eth::Address entry = address(entryPoint);
    Bytes initCode = byteField(op.initCode, "initCode");
    Bytes callData = byteField(op.callData, "callData");
    Bytes paymasterAndData = byteField(op.paymasterAndData, "paymasterAndData");
    // These are ten static words. Byte fields enter as their Keccak-256 and the signature not at
    // all, so signing leaves the hash unchanged.
    std::vector<AbiValue> packed = {
        sender,
        eth::toU256(op.nonce),
        eth::keccak256(initCode),
        eth::keccak256(callData),
        eth::toU256(op.callGasLimit),
        eth::toU256(op.verificationGasLimit),
        eth::toU256(op.preVerificationGas),
        eth::toU256(op.maxFeePerGas),
        eth::toU256(op.maxPriorityFeePerGas),
        eth::keccak256(paymasterAndData),
    };
    eth::Hash32 inner = eth::keccak256(eth::abiEncode(packed));
    // Binding the inner hash to the entry point and chain id makes the same operation hash
    // differently on another chain or entry point.
    std::vector<AbiValue> outer = {inner, entry, eth::u256(chainId)};
    return eth::toHex(eth::keccak256(eth::abiEncode(outer)));
}

// Text fields are copied unchecked, even an invalid sender, so only the integer conversions can
// throw. Keys go in this assignment order, which the test's expected string relies on, and
// signature comes last when set.
net::Json userOpToJson(const UserOperation& op) {
    net::Json json = net::Json::object();
    json["sender"] = op.sender;
    json["nonce"] = eth::toHexQuantity(op.nonce);
    json["initCode"] = op.initCode;
    json["callData"] = op.callData;
    json["callGasLimit"] = eth::toHexQuantity(op.callGasLimit);
    json["verificationGasLimit"] = eth::toHexQuantity(op.verificationGasLimit);
    json["preVerificationGas"] = eth::toHexQuantity(op.preVerificationGas);
    json["maxFeePerGas"] = eth::toHexQuantity(op.maxFeePerGas);
    json["maxPriorityFeePerGas"] = eth::toHexQuantity(op.maxPriorityFeePerGas);
    json["paymasterAndData"] = op.paymasterAndData;
    if (op.signature) json["signature"] = *op.signature;
    return json;
}

}  // namespace quorvant::wallet
