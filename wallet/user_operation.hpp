#pragma once
/// The smart account's calls and the ERC-4337 UserOperation of EntryPoint v0.6: network
/// constants, the two ABI tables, call-data encoders, defaults, the operation hash that the shards
/// sign, and the JSON form sent to the bundler endpoint. All functions are pure; each either
/// returns a whole result or throws (invalid address: std::invalid_argument with
/// eth::INVALID_ADDRESS_MESSAGE; integer outside 0 .. 2^256-1: std::out_of_range).

#include "eth/u256.hpp"
#include "net/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::wallet {

inline constexpr std::uint64_t CHAIN_ID = 4663;
inline constexpr const char* ENTRY_POINT_ADDRESS = "0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789";
inline constexpr const char* USDG_ADDRESS = "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168";

struct AbiParam {
    std::string name;  ///< empty for an unnamed output
    std::string type;
};

struct AbiFunction {
    std::string name;
    std::vector<AbiParam> inputs;
    std::vector<AbiParam> outputs;
    std::string stateMutability;

    /// Canonical signature, e.g. "execute(address,uint256,bytes)".
    std::string signature() const;
    /// "0x" and 8 hex digits: the first four bytes of Keccak-256 of signature().
    std::string selector() const;
};

/// execute, executeBatch, rotateShardA, rotateShardC, isOwner.
extern const std::vector<AbiFunction> SMART_ACCOUNT_ABI;
/// transfer, balanceOf.
extern const std::vector<AbiFunction> ERC20_ABI;

/// Integers are exact and signed here so that an out-of-range value fails where it is encoded
/// (hash, JSON), as the range errors promise; byte fields are "0x"-prefixed hex text.
struct UserOperation {
    std::string sender;
    eth::BigInt nonce;
    std::string initCode;
    std::string callData;
    eth::BigInt callGasLimit;
    eth::BigInt verificationGasLimit;
    eth::BigInt preVerificationGas;
    eth::BigInt maxFeePerGas;
    eth::BigInt maxPriorityFeePerGas;
    std::string paymasterAndData;
    std::optional<std::string> signature;
};

/// What a caller gives: `sender` and `callData` always; every other field may be absent.
struct PartialUserOperation {
    std::string sender{};
    std::string callData{};
    std::optional<eth::BigInt> nonce{};
    std::optional<std::string> initCode{};
    std::optional<eth::BigInt> callGasLimit{};
    std::optional<eth::BigInt> verificationGasLimit{};
    std::optional<eth::BigInt> preVerificationGas{};
    std::optional<eth::BigInt> maxFeePerGas{};
    std::optional<eth::BigInt> maxPriorityFeePerGas{};
    std::optional<std::string> paymasterAndData{};
    /// Accepted and dropped: a filled operation never carries a signature.
    std::optional<std::string> signature{};
};

/// asset "ETH" (exact): execute(to, amount, ""), 132 bytes. Any other asset: execute(USDG_ADDRESS,
/// 0, transfer(to, amount)), 228 bytes. Returns "0x" and lowercase hex.
std::string encodeTransferCall(std::string_view asset, std::string_view to, const eth::BigInt& amount);

/// rotateShardA(newShardA), 36 bytes, as "0x" and lowercase hex.
std::string encodeRotateShardACall(std::string_view newShardAAddress);

/// Every absent field takes its default (nonce 0, initCode "0x", gas 100000 / 150000 / 50000,
/// fees 1 gwei / 0.1 gwei, paymasterAndData "0x"); an explicit 0 or "0x" stays. No signature.
UserOperation fillUserOpDefaults(const PartialUserOperation& partial);

/// The EntryPoint v0.6 user-operation hash, "0x" and 64 lowercase hex digits. The signature
/// never enters it. Throws on an invalid address, an out-of-range integer, or a byte field that
/// is not "0x" and an even number of hex digits.
std::string getUserOpHash(const UserOperation& op, std::string_view entryPoint = ENTRY_POINT_ADDRESS,
                          std::uint64_t chainId = CHAIN_ID);

/// The bundler form: keys in record order, integers as hex quantities, text fields unchanged,
/// `signature` only when present. Throws std::out_of_range for an out-of-range integer.
net::Json userOpToJson(const UserOperation& op);

}  // namespace quorvant::wallet
