#pragma once
/// The handle of one 2-of-3 smart account: Shard A (device signer), Shard B (co-signer), Shard C's
/// address, the API key and the network settings. Fields never change after construction.
/// Every coroutine works on a copy of the wallet taken when it is called, so the caller may drop
/// the wallet while an operation is pending. Failures propagate with their source's own text.

#include "eth/secret.hpp"
#include "net/http_client.hpp"
#include "net/json.hpp"
#include "wallet/service_client.hpp"
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::wallet {

struct ThresholdWalletFields {
    std::string address{};
    LocalShardSigner shardA;
    RemoteCosigner shardB;
    std::string shardCAddress{};
    std::string apiKey{};
    std::uint64_t chainId = 0;       ///< 0: CHAIN_ID
    std::string apiUrl{};              ///< empty: SERVICE_BASE_URL; one trailing "/" removed
    std::string entryPointAddress{};   ///< empty: ENTRY_POINT_ADDRESS
};

/// The argument of buildTransferUserOp and sendAsset. No way to set initCode or paymasterAndData.
struct TransferRequest {
    std::string asset{};  ///< "ETH", anything else means USDG
    std::string to{};
    eth::BigInt amount{};  ///< base units
    std::optional<eth::BigInt> nonce{};
    std::optional<eth::BigInt> callGasLimit{};
    std::optional<eth::BigInt> verificationGasLimit{};
    std::optional<eth::BigInt> preVerificationGas{};
    std::optional<eth::BigInt> maxFeePerGas{};
    std::optional<eth::BigInt> maxPriorityFeePerGas{};
};

struct RecoveryRequest {
    std::string walletAddress{};
    LocalShardSigner shardC;
    std::string totpCode{};
    std::string newShardAAddress{};
    std::string apiUrl{};             ///< empty: SERVICE_BASE_URL
    std::uint64_t chainId = 0;      ///< 0: CHAIN_ID
    std::string entryPointAddress{};  ///< empty: ENTRY_POINT_ADDRESS
    std::optional<eth::BigInt> nonce{};
};

struct CreateOptions {
    std::string apiUrl{};
    std::optional<LocalShardSigner> existingShardA{};
    std::optional<std::string> existingShardCAddress{};
    net::Headers cosignerHeaders{};
    CustomSigner customSigner{};
};

class ThresholdWallet;

struct CreatedWallet;

class ThresholdWallet {
public:
    ThresholdWallet(net::HttpClient& http, ThresholdWalletFields fields);

    /// Registers a new account: Shard A (given or new), a new Shard C; the answer builds the
    /// co-signer and the wallet. Returns the wallet and the Shard C signer, the only holder of
    /// its key. Stores nothing. An answer for another chain than CHAIN_ID (absent means
    /// CHAIN_ID), or whose account or Shard B address is not "0x" and 40 hex digits (not all
    /// zero), fails with a runtime_error saying which.
    static asio::awaitable<CreatedWallet> create(net::HttpClient& http, CreateOptions options = {});

    /// "0x" + first + second, each with any "0x" removed and required to be 130 characters, else
    /// std::invalid_argument "Both signatures must be exactly 65 bytes (130 hex chars)".
    static std::string combineSignatures(std::string_view first, std::string_view second);

    /// Shard A and Shard B sign at the same time; Shard A's signature first. The first failure wins.
    asio::awaitable<std::string> signUserOp(std::string hash) const;

    /// The transfer's operation, without signature; absent values take the defaults.
    UserOperation buildTransferUserOp(const TransferRequest& request) const;

    /// Build, hash, sign, submit; returns the submit answer. Nothing is sent when an earlier step fails.
    asio::awaitable<net::Json> sendAsset(TransferRequest request) const;

    /// The TOTP setup answer (`secret`, `uri`).
    asio::awaitable<net::Json> setupTotpRecovery() const;

    /// The `ok` of the TOTP confirm answer.
    asio::awaitable<bool> confirmTotpRecovery(std::string code) const;

    /// Strictly in order: Shard C signs the rotateShardA operation, the service co-signs against
    /// the TOTP code, the operation (Shard C first) is submitted. Returns the submit answer.
    static asio::awaitable<net::Json> recoverWallet(net::HttpClient& http, RecoveryRequest request);

    const std::string& address() const { return address_; }
    const LocalShardSigner& shardA() const { return shardA_; }
    const RemoteCosigner& shardB() const { return shardB_; }
    const std::string& shardCAddress() const { return shardCAddress_; }
    const std::string& apiKey() const { return apiKey_.str(); }
    std::uint64_t chainId() const { return chainId_; }
    const std::string& apiUrl() const { return apiUrl_; }
    const std::string& entryPointAddress() const { return entryPointAddress_; }

private:
    net::HttpClient* http_;
    std::string address_;
    LocalShardSigner shardA_;
    RemoteCosigner shardB_;
    std::string shardCAddress_;
    eth::SecretString apiKey_;  // a bearer credential: wiped with the wallet
    std::uint64_t chainId_;
    std::string apiUrl_;
    std::string entryPointAddress_;
};

struct CreatedWallet {
    ThresholdWallet wallet;
    LocalShardSigner shardC;
};

}  // namespace quorvant::wallet
