#pragma once
/// The co-signing service protocol: the eight requests, their headers (Content-Type, then
/// Authorization, then the caller's extra headers, a same-named one replacing in place), compact
/// JSON bodies with keys in a fixed order, and how answers are read.
///
/// A status outside 200-299 throws ServiceError whose what() is
/// prefix + " (" + status + "): " + body, the body quoted as valid UTF-8 and cut after
/// net::PEER_QUOTE_CHARS characters. No answer at all, including none within the time-out,
/// throws net::HttpError ("Load failed: ..."); a redirect throws net::HttpError too. A 2xx body
/// that is not JSON (or nests too deep) throws the parser's error. Answers are read up to
/// SERVICE_MAX_BODY_BYTES. The health ping and the lookup never throw. Nothing is retried.

#include "config/endpoints.hpp"
#include "net/http_client.hpp"
#include "net/json.hpp"
#include "wallet/user_operation.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvant::wallet {

/// Long enough for a co-signer that is slow to wake; a build setting so that a test build can
/// shorten it.
inline constexpr std::chrono::milliseconds SERVICE_TIMEOUT{config::SERVICE_TIMEOUT_MS};
inline constexpr std::size_t SERVICE_MAX_BODY_BYTES = 1048576;

struct ServiceLimits {
    std::chrono::milliseconds timeout = SERVICE_TIMEOUT;
};

/// Missing or empty: SERVICE_BASE_URL. Then one trailing "/" is removed.
std::string resolveBaseUrl(std::string_view apiUrl);

class ServiceError : public std::runtime_error {
public:
    ServiceError(const std::string& prefix, long status, std::string body);
    long status() const { return status_; }
    const std::string& body() const { return body_; }

private:
    long status_;
    std::string body_;
};

inline constexpr const char* REGISTER_FAILED = "Failed to register wallet";
inline constexpr const char* COSIGN_FAILED = "Co-signer failed";
inline constexpr const char* TOTP_SETUP_FAILED = "Failed to setup TOTP";
inline constexpr const char* TOTP_CONFIRM_FAILED = "Failed to confirm TOTP code";
inline constexpr const char* RECOVERY_COSIGN_FAILED = "Recovery co-signing failed";
inline constexpr const char* SUBMIT_FAILED = "Bundler rejected UserOp";

/// The registration answer. Text fields that are absent or not text are empty. `hasChainId` is
/// false when `chainId` is absent or null; `chainId` is 0 when it is not a non-negative integer.
struct RegisteredWallet {
    std::string address;
    std::string shardBAddress;
    std::string shardCAddress;
    std::string apiKey;
    bool hasChainId = false;
    std::uint64_t chainId = 0;
};

/// The lookup answer; the zero address and an empty key stand in for anything unreadable.
struct WalletLookup {
    /// The service answered with a success status and a readable body.
    bool answered = false;
    std::string shardBAddress = "0x0000000000000000000000000000000000000000";
    std::string apiKey;
};

/// The requests that take a base URL. The client must be alive when a request starts (is first
/// awaited); the request copies what it needs before it suspends.
class ServiceClient {
public:
    /// apiUrl goes through resolveBaseUrl.
    ServiceClient(net::HttpClient& http, std::string_view apiUrl = {}, ServiceLimits limits = {});
    const std::string& baseUrl() const { return baseUrl_; }

    /// POST /v1/wallets {address, shardAAddress, shardCAddress}; `address` is Shard A's.
    asio::awaitable<RegisteredWallet> registerWallet(std::string shardAAddress, std::string shardCAddress,
                                                     net::Headers extraHeaders = {}) const;
    /// POST /v1/wallets/{wallet}/cosign {userOpHash}; returns `signatureB` (empty if not text).
    asio::awaitable<std::string> cosign(std::string wallet, std::string userOpHash, std::string apiKey,
                                        net::Headers extraHeaders = {}) const;
    /// POST /v1/wallets/{wallet}/totp/setup, no body; returns the whole answer.
    asio::awaitable<net::Json> setupTotp(std::string wallet, std::string apiKey) const;
    /// POST /v1/wallets/{wallet}/totp/confirm {code}; true only when `ok` is true.
    asio::awaitable<bool> confirmTotp(std::string wallet, std::string apiKey, std::string code) const;
    /// POST /v1/wallets/{wallet}/recover {code, userOpHash}, no credentials; returns `signatureB`.
    asio::awaitable<std::string> recoverCosign(std::string wallet, std::string code, std::string userOpHash) const;
    /// POST /v1/bundler/userop {userOp, entryPoint}, no credentials; returns the whole answer.
    asio::awaitable<net::Json> submitUserOp(UserOperation userOp, std::string entryPoint) const;

private:
    net::HttpClient* http_;
    std::string baseUrl_;
    ServiceLimits limits_;
};

/// How answers are read, apart from the transport (each is given whatever a peer sent).
/// The parsed body of a 2xx answer; else throws as the requests do.
net::Json readServiceAnswer(const net::HttpResponse& response, const char* failurePrefix);
RegisteredWallet readRegistration(const net::Json& answer);
/// `signatureB` when it is text, else empty.
std::string readSignature(const net::Json& answer);
/// True only when `ok` is true.
bool readConfirmation(const net::Json& answer);
WalletLookup readLookup(const net::HttpResponse& response);

struct SubmitUserOpRequest {
    UserOperation userOp{};             ///< with its signature
    std::string entryPoint{};           ///< empty: ENTRY_POINT_ADDRESS
    std::string apiUrl{};               ///< empty: SERVICE_BASE_URL
};

/// The submit request of a signed operation; returns the answer object.
asio::awaitable<net::Json> submitUserOp(net::HttpClient& http, SubmitUserOpRequest request);

/// GET {baseUrl}/health. Never throws; the answer is ignored.
asio::awaitable<void> healthPing(net::HttpClient& http, std::string baseUrl = config::SERVICE_BASE_URL,
                                 ServiceLimits limits = {});

/// GET {baseUrl}/v1/wallets/{wallet}, no headers. Never throws.
asio::awaitable<WalletLookup> lookupWallet(net::HttpClient& http, std::string wallet,
                                           std::string baseUrl = config::SERVICE_BASE_URL, ServiceLimits limits = {});

}  // namespace quorvant::wallet
