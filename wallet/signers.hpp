#pragma once
/// The shard signers. LocalShardSigner holds a secp256k1 key (Shard A, role "device", or Shard C,
/// role "recovery") and signs the EIP-191 digest of a 32-byte UserOperation hash: lowercase
/// "0x" + r + s + v, low S, v 27/28, deterministic (RFC 6979). RemoteCosigner (Shard B, role
/// "cosigner") holds no key: it asks the co-signing service, or a custom signing function.
/// Signers never change after construction; copies are independent. A signer must be alive when
/// one of its operations starts (is first awaited); the operation copies what it needs before it
/// suspends, so the signer may be dropped while it is pending.

#include "net/http_client.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::wallet {

class LocalShardSigner {
public:
    /// A new key from 48 CSPRNG bytes x: (x mod (n - 1)) + 1.
    static LocalShardSigner create(std::string role = "device");

    /// Builds a signer from a stored or typed key. The first two characters are the prefix and
    /// are not inspected; the rest must be 64 hex digits of either case, a scalar in 1 .. n-1.
    /// Throws std::invalid_argument: "invalid private key, expected hex or 32 bytes, got string"
    /// for a malformed key, "expected valid private key: 1 <= n < <n>" for one out of range.
    /// The key itself never appears in an error.
    static LocalShardSigner fromPrivateKey(std::string_view privateKey, std::string role = "device");

    LocalShardSigner(const LocalShardSigner&) = default;
    LocalShardSigner(LocalShardSigner&&) = default;
    /// Assignment and destruction wipe the key text being dropped.
    LocalShardSigner& operator=(const LocalShardSigner& other);
    LocalShardSigner& operator=(LocalShardSigner&& other) noexcept;
    ~LocalShardSigner();

    const std::string& role() const { return role_; }
    /// EIP-55 address of the key.
    const std::string& address() const { return address_; }
    /// "0x" and 64 lowercase hex digits.
    const std::string& privateKey() const { return privateKey_; }

    /// The hash must be "0x" and 64 hex digits of either case, else std::invalid_argument
    /// "Invalid hash: must be 0x-prefixed 32-byte hex". Returns the 132-character signature.
    std::string signHashNow(std::string_view hash) const;
    /// signHashNow as an operation of the interface loop.
    asio::awaitable<std::string> signHash(std::string hash) const;

private:
    LocalShardSigner(std::string role, std::string address, std::string privateKey);
    std::string role_;
    std::string address_;
    std::string privateKey_;
};

/// Signs (hash, apiKey) in place of the service; its result is returned unchanged.
using CustomSigner = std::function<asio::awaitable<std::string>(std::string hash, std::string apiKey)>;

struct RemoteCosignerSettings {
    std::optional<std::string> address{};
    std::optional<std::string> walletAddress{};
    std::optional<std::string> apiUrl{};  ///< missing or empty: SERVICE_BASE_URL
    std::optional<net::Headers> headers{};
    CustomSigner customSigner{};
};

class RemoteCosigner {
public:
    /// Settings form. A missing walletAddress stays empty.
    RemoteCosigner(net::HttpClient& http, RemoteCosignerSettings settings);
    /// Positional form. An empty walletAddress becomes the zero address; no headers, no custom signer.
    RemoteCosigner(net::HttpClient& http, std::string address, std::string walletAddress = "",
                   std::string apiUrl = "");

    const std::string& role() const { return role_; }
    const std::string& address() const { return address_; }
    const std::string& walletAddress() const { return walletAddress_; }
    /// Base URL with one trailing "/" removed.
    const std::string& apiUrl() const { return apiUrl_; }
    const net::Headers& headers() const { return headers_; }
    const CustomSigner& customSigner() const { return customSigner_; }

    /// The custom signer's result if one is set (nothing is sent); otherwise the co-sign request
    /// for walletAddress, returning `signatureB` as it came (empty when the answer has no text
    /// `signatureB`, which no combination accepts). Refusals throw ServiceError.
    asio::awaitable<std::string> signHash(std::string hash, std::string apiKey) const;

private:
    net::HttpClient* http_;
    std::string role_ = "cosigner";
    std::string address_;
    std::string walletAddress_;
    std::string apiUrl_;
    net::Headers headers_;
    CustomSigner customSigner_;
};

}  // namespace quorvant::wallet
