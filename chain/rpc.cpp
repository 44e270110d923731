/*
 * Turns one JSON-RPC call into POST attempts and sorts each HTTP answer into a result or an
 * RpcError with a retry verdict. RpcTransport::request builds the body and hands it to
 * attemptOnce, which sends it and passes any response to readRpcAnswer, so transport exceptions
 * and answers both end as an RpcAnswer. request then returns the result, throws the stored error,
 * or sleeps on the clock before the next attempt. Retryability comes from JSON-RPC codes, HTTP
 * statuses and Retry-After.
 */
#include "chain/rpc.hpp"

#include "chain/units.hpp"
#include "net/text.hpp"

#include <algorithm>
#include <chrono>

namespace quorvant::chain {

namespace {

// The Status line appears only when an HTTP status is known, so JSON-RPC and time-out failures go
// straight from the blank line to URL.
std::string errorText(const std::string& sentence, std::optional<long> status, const std::string& url,
                      const std::string& body, const std::string& details) {
    std::string text = sentence + "\n\n";
    if (status) text += "Status: " + std::to_string(*status) + "\n";
    text += "URL: " + url + "\n";
    text += "Request body: " + body + "\n\n";
    text += "Details: " + details;
    return text;
}

// Codes arrive already reduced by numericCode, so a float such as -32603.0 counts as -32603; 429
// here is a JSON-RPC code, not the status.
bool retryableCode(std::int64_t code) { return code == -1 || code == -32005 || code == -32603 || code == 429; }

bool retryableStatus(long status) {
    static constexpr long statuses[] = {403, 408, 413, 429, 500, 502, 503, 504};
    return std::find(std::begin(statuses), std::end(statuses), status) != std::end(statuses);
}

// Integers, and floats with no fractional part, give a code; 3.5, strings and other types give
// none, which rpcFailure treats as retryable.
std::optional<std::int64_t> numericCode(const net::Json& code) {
    if (code.is_number_integer()) return code.get<std::int64_t>();
    if (code.is_number_float()) {
        double d = code.get<double>();
        // Outside this range the conversion itself would be undefined.
        if (d < -9.2e18 || d > 9.2e18) return std::nullopt;
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Retry-After counts when it holds a digit; its leading integer is the wait in seconds, and a
// value that does not start with one (an HTTP date) means no wait at all.
std::optional<std::int64_t> retryAfter(const net::HttpResponse& response) {
    auto value = response.header("Retry-After");
    if (!value || std::none_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    auto seconds = readLeadingInteger(*value);
    // A negative number, or digits that do not lead, yields an engaged 0, which request uses as a
    // zero pause instead of the backoff.
    if (!seconds || *seconds < 0) return 0;
    // Clamping before multiplying keeps the product in range: 999999999 becomes 30, then 30000 ms,
    // while 2 becomes 2000 ms.
    return std::min<std::int64_t>(*seconds, RPC_MAX_RETRY_AFTER_MS / 1000) * 1000;
}

RpcAnswer httpFailure(const std::string& url, const std::string& body, std::optional<long> status,
                      const std::string& details, bool retryable, std::optional<std::int64_t> wait = std::nullopt) {
    RpcAnswer answer;
    answer.error.emplace(RpcFailure::Http, errorText("HTTP request failed.", status, url, body, details), std::nullopt,
                         status, details);
    answer.retryable = retryable;
    answer.retryAfterMs = wait;
    return answer;
}

// Returns nothing when the error is not an object, and the caller reports that as an HTTP failure.
// The message is the error's string message, or else the whole compact error. A missing or
// non-numeric code makes the failure retryable.
std::optional<RpcAnswer> rpcFailure(const std::string& url, const std::string& body, const net::Json& error) {
    if (!error.is_object()) return std::nullopt;
    auto codeIt = error.find("code");
    auto code = codeIt != error.end() ? numericCode(*codeIt) : std::nullopt;
    auto messageIt = error.find("message");
    std::string message = messageIt != error.end() && messageIt->is_string()
                              ? net::quotePeer(messageIt->get_ref<const std::string&>())
                              : net::quotePeer(net::dumpCompact(error));
    RpcAnswer answer;
    answer.error.emplace(RpcFailure::Rpc, errorText("RPC Request failed.", std::nullopt, url, body, message), code,
                         std::nullopt, message);
    answer.retryable = !code || retryableCode(*code);
    return answer;
}

// One POST. Every way it can go wrong becomes a failed answer; only programming errors throw.
asio::awaitable<RpcAnswer> attemptOnce(net::HttpClient& http, const std::string& url, std::string body,
                                       std::int64_t timeoutMs) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    // Copied rather than moved, because the original is still needed for the Request body line of
    // any error text.
    request.body = body;
    request.timeout = std::chrono::milliseconds(timeoutMs);
    request.maxBodyBytes = RPC_MAX_BODY_BYTES;

    net::HttpResponse response;
    try {
        response = co_await http.request(std::move(request));
    } catch (const net::HttpError& e) {
        std::string detail = net::validUtf8(e.what());
        // A time-out is the only transport error reported with kind Timeout, and it is always
        // retryable.
        if (e.kind() == net::HttpFailure::TimedOut) {
            RpcAnswer answer;
            answer.error.emplace(RpcFailure::Timeout,
                                 errorText("The request took too long to respond.", std::nullopt, url, body, detail),
                                 std::nullopt, std::nullopt, detail);
            answer.retryable = true;
            co_return answer;
        }
        // A cancelled transfer means the interface is closing or the work was stopped; a
        // redirect will not go away by asking again.
        bool retryable = e.kind() != net::HttpFailure::Cancelled && e.kind() != net::HttpFailure::Redirected;
        co_return httpFailure(url, body, std::nullopt, detail, retryable);
    }
    co_return readRpcAnswer(response, url, body);
}

}  // namespace

RpcAnswer readRpcAnswer(const net::HttpResponse& response, const std::string& url, const std::string& body) {
    auto parsed = net::tryParseJson(response.body);
    if (!response.ok()) {
        // An error status whose body is a JSON-RPC error object is that error.
        if (parsed && parsed->is_object()) {
            auto error = parsed->find("error");
            // Only a complete error object, with a numeric code and a string message, takes
            // precedence over the status. A 500 carrying -32000 becomes a non-retryable Rpc
            // failure, while a 500 with an HTML body stays a retryable Http failure.
            if (error != parsed->end() && error->is_object() && error->contains("code") &&
                numericCode((*error)["code"]) && error->contains("message") && (*error)["message"].is_string()) {
                return *rpcFailure(url, body, *error);
            }
        }
        std::string details =
            response.body.empty() ? "HTTP " + std::to_string(response.status) : net::quotePeer(response.body);
        return httpFailure(url, body, response.status, details, retryableStatus(response.status),
                           retryAfter(response));
    }
    if (!parsed) {
        std::string details;
        // Parsing again with the throwing parser recovers its own message, such as the
        // nesting-depth text, for the Details line.
        try {
            (void)net::parseJson(response.body);
        } catch (const std::exception& e) {
            details = net::quotePeer(e.what());
        }
        return httpFailure(url, body, std::nullopt, details, true);
    }
    if (parsed->is_object()) {
        auto error = parsed->find("error");
        // An explicit null error is ignored and the result is read as usual.
        if (error != parsed->end() && !error->is_null()) {
            if (auto failure = rpcFailure(url, body, *error)) return std::move(*failure);
            return httpFailure(url, body, std::nullopt, net::quotePeer(net::dumpCompact(*error)), true);
        }
        auto result = parsed->find("result");
        if (result != parsed->end()) return RpcAnswer{std::move(*result), std::nullopt, false, std::nullopt};
    }
    // A well-formed answer with no result, or one that is not an object, succeeds with a JSON null
    // result.
    return RpcAnswer{net::Json(), std::nullopt, false, std::nullopt};
}

RpcTransport::RpcTransport(net::HttpClient& http, net::Clock& clock, RpcIdCounter& ids, std::string url,
                           RpcOptions options)
    : http_(&http), clock_(&clock), ids_(&ids), url_(std::move(url)), options_(options) {}

// Each attempt takes a fresh id, so repeats of one call carry different ids. With retryCount 3 at
// most four attempts run, with repeat going from 0 to 3.
asio::awaitable<net::Json> RpcTransport::request(std::string method, std::optional<net::Json> params, bool retry) {
    for (int repeat = 0;; ++repeat) {
        RpcAnswer failure;
        {
            net::Json body = net::Json::object();
            body["jsonrpc"] = "2.0";
            body["id"] = ids_->take();
            body["method"] = method;
            if (params) body["params"] = *params;
            std::string text = net::dumpCompact(body);
            RpcAnswer answer = co_await attemptOnce(*http_, url_, std::move(text), options_.attemptTimeoutMs);
            if (answer.result) co_return std::move(*answer.result);
            failure = std::move(answer);
        }
        if (!retry || repeat >= options_.retryCount || !failure.retryable) throw *failure.error;
        // The pause doubles from RPC_RETRY_DELAY_MS. Pauses of 150, 300 and 600 ms put the
        // attempts at 0, 150, 450 and 1050 ms, unless a Retry-After value replaces the pause.
        std::int64_t pause = failure.retryAfterMs ? *failure.retryAfterMs : (std::int64_t{1} << repeat) * RPC_RETRY_DELAY_MS;
        co_await clock_->sleepFor(pause);
    }
}

}  // namespace quorvant::chain
