#pragma once
/// The JSON-RPC 2.0 transport to the network's endpoint. One POST per attempt with Content-Type
/// "application/json" and the body {jsonrpc, id, method[, params]} in that key order; ids come
/// from one counter shared by every transport of the interface. Each attempt is abandoned after
/// RPC_ATTEMPT_TIMEOUT_MS; a failed attempt is repeated up to RPC_RETRY_COUNT times after 150,
/// 300 and 600 ms (or an HTTP failure's Retry-After seconds, at most RPC_MAX_RETRY_AFTER_MS) when
/// its failure is retryable:
/// JSON-RPC codes -1, -32005, -32603, 429; HTTP statuses 403, 408, 413, 429, 500, 502, 503, 504;
/// failures with neither (no answer, time-out, an unreadable, oversized or too deeply nested
/// body). A redirect is never followed nor repeated.
///
/// Failures throw RpcError whose text has lines: a first sentence ("HTTP request failed.",
/// "RPC Request failed." or "The request took too long to respond."), a blank line, "Status: "
/// where there is one, "URL: ", "Request body: " and the JSON request, a blank line, and
/// "Details: " with the server's message or the transport's (a connection failure's begins
/// "Load failed"). A server's words are quoted as valid UTF-8, at most net::PEER_QUOTE_CHARS
/// characters of them.

#include "net/http_client.hpp"
#include "net/json.hpp"
#include "net/loop.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvant::chain {

inline constexpr std::int64_t RPC_ATTEMPT_TIMEOUT_MS = 10000;
inline constexpr int RPC_RETRY_COUNT = 3;
inline constexpr std::int64_t RPC_RETRY_DELAY_MS = 150;
inline constexpr std::size_t RPC_MAX_BODY_BYTES = 10485760;
inline constexpr std::int64_t RPC_MAX_RETRY_AFTER_MS = 30000;

/// The request ids of the interface: 0, 1, 2, ... Lives on the interface loop.
class RpcIdCounter {
public:
    std::uint64_t take() { return next_++; }

private:
    std::uint64_t next_ = 0;
};

enum class RpcFailure { Http, Rpc, Timeout };

class RpcError : public std::runtime_error {
public:
    RpcError(RpcFailure kind, const std::string& text, std::optional<std::int64_t> code,
             std::optional<long> status, std::string details)
        : std::runtime_error(text), kind_(kind), code_(code), status_(status), details_(std::move(details)) {}

    RpcFailure kind() const { return kind_; }
    /// The JSON-RPC error code, when the server sent one.
    std::optional<std::int64_t> code() const { return code_; }
    /// The HTTP status of a refused request.
    std::optional<long> status() const { return status_; }
    /// The server's message or the transport's detail (the "Details: " line).
    const std::string& details() const { return details_; }

private:
    RpcFailure kind_;
    std::optional<std::int64_t> code_;
    std::optional<long> status_;
    std::string details_;
};

/// What one HTTP answer to a request means: its result, or the failure, whether it may be
/// repeated and after how long. Reads the answer as it is; never throws for what a server sends.
struct RpcAnswer {
    std::optional<net::Json> result;
    std::optional<RpcError> error;
    bool retryable = false;
    std::optional<std::int64_t> retryAfterMs;
};
RpcAnswer readRpcAnswer(const net::HttpResponse& response, const std::string& url, const std::string& requestBody);

struct RpcOptions {
    std::int64_t attemptTimeoutMs = RPC_ATTEMPT_TIMEOUT_MS;
    int retryCount = RPC_RETRY_COUNT;
};

class RpcTransport {
public:
    /// All four must outlive the transport and every request it has started.
    RpcTransport(net::HttpClient& http, net::Clock& clock, RpcIdCounter& ids, std::string url,
                 RpcOptions options = {});

    /// Sends `method` (params left out when absent) and returns the `result` member (null when
    /// the answer has none). With retry false a failed attempt is final.
    asio::awaitable<net::Json> request(std::string method, std::optional<net::Json> params = std::nullopt,
                                       bool retry = true);

    const std::string& url() const { return url_; }

private:
    net::HttpClient* http_;
    net::Clock* clock_;
    RpcIdCounter* ids_;
    std::string url_;
    RpcOptions options_;
};

}  // namespace quorvant::chain
