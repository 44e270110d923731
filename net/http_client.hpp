#pragma once
/// The one HTTP client of the interface: libcurl transfers on a small worker pool, awaited from
/// the interface loop and resumed there. Headers go on the wire in the caller's order.
///
/// Every request is bounded: a connect time-out, a time-out for the whole transfer and a body
/// cap, each with a default when the caller sets none. Redirects are never followed.
///
/// A request that gets an HTTP answer returns it, whatever its status, except a redirect (3xx),
/// which throws HttpError of kind Redirected. A request that gets no answer (refused, dropped,
/// unresolved, timed out, cancelled, shut down) throws HttpError whose text begins
/// "Load failed: " and carries the transport's own detail. A body over the cap throws HttpError
/// of kind BodyTooLarge as soon as it is declared or its bytes pass the cap.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvant::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Limit for setting up a connection (name lookup, TCP, TLS), or the whole transfer's when shorter.
inline constexpr std::chrono::milliseconds HTTP_CONNECT_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds HTTP_DEFAULT_TIMEOUT{30000};
inline constexpr std::size_t HTTP_DEFAULT_MAX_BODY_BYTES = 1048576;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    /// Sent in this order between the transport's own Host (first) and Content-Length (last,
    /// when there is a body or the method is POST); nothing else is added. A value may not hold
    /// a line break: such a request throws std::invalid_argument before anything is sent.
    Headers headers;
    std::optional<std::string> body;
    /// Limit for the whole transfer, connection included; HTTP_DEFAULT_TIMEOUT when not set.
    std::optional<std::chrono::milliseconds> timeout;
    /// Largest response body accepted, declared (Content-Length) or received;
    /// HTTP_DEFAULT_MAX_BODY_BYTES when not set.
    std::optional<std::size_t> maxBodyBytes;
};

struct HttpResponse {
    long status = 0;
    /// The final answer's headers in arrival order.
    Headers headers;
    std::string body;

    bool ok() const { return status >= 200 && status <= 299; }
    /// First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure { Connection, TimedOut, BodyTooLarge, Redirected, Cancelled };

class HttpError : public std::runtime_error {
public:
    HttpError(HttpFailure kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    HttpFailure kind() const { return kind_; }

private:
    HttpFailure kind_;
};

class HttpClient {
public:
    /// Starts `threads` workers. Each drives any number of transfers.
    explicit HttpClient(unsigned threads = 2);
    /// Calls shutdown().
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends one request and resumes the caller on its own executor with the answer.
    /// Cancelling the awaiting work (per-operation cancellation) aborts the transfer at once.
    asio::awaitable<HttpResponse> request(HttpRequest request);

    /// Ends every transfer at once (each fails as cancelled) and stops the workers; later
    /// requests fail the same way. Safe to call more than once, from any thread.
    void shutdown();

    struct Worker;
    struct Transfer;

private:
    std::vector<std::shared_ptr<Worker>> workers_;
    std::shared_ptr<Worker> pick();
};

}  // namespace quorvant::net
