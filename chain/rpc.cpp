#include "chain/rpc.hpp"

#include "chain/units.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

namespace quorvant::chain {

namespace {

struct Failure {
    RpcError error;
    bool retryable;
    std::optional<std::int64_t> retryAfterMs;
};

using Outcome = std::variant<net::Json, Failure>;

std::string errorText(const std::string& sentence, std::optional<long> status, const std::string& url,
                      const std::string& body, const std::string& details) {
    std::string text = sentence + "\n\n";
    if (status) text += "Status: " + std::to_string(*status) + "\n";
    text += "URL: " + url + "\n";
    text += "Request body: " + body + "\n\n";
    text += "Details: " + details;
    return text;
}

bool retryableCode(std::int64_t code) { return code == -1 || code == -32005 || code == -32603 || code == 429; }

bool retryableStatus(long status) {
    static constexpr long statuses[] = {403, 408, 413, 429, 500, 502, 503, 504};
    return std::find(std::begin(statuses), std::end(statuses), status) != std::end(statuses);
}

std::optional<std::int64_t> numericCode(const net::Json& code) {
    if (code.is_number_integer()) return code.get<std::int64_t>();
    if (code.is_number_float()) {
        double d = code.get<double>();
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
    if (!seconds || *seconds < 0) return 0;
    return std::min<std::int64_t>(*seconds, INT64_MAX / 1000) * 1000;
}

// One POST. Every way it can go wrong becomes a Failure; only programming errors throw.
asio::awaitable<Outcome> attemptOnce(net::HttpClient& http, const std::string& url, std::string body,
                                     std::int64_t timeoutMs) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.timeout = std::chrono::milliseconds(timeoutMs);
    request.maxBodyBytes = RPC_MAX_BODY_BYTES;

    auto httpFailure = [&](std::optional<long> status, const std::string& details, bool retryable,
                           std::optional<std::int64_t> wait = std::nullopt) {
        RpcError error(RpcFailure::Http, errorText("HTTP request failed.", status, url, body, details), std::nullopt,
                       status, details);
        return Outcome(Failure{std::move(error), retryable, wait});
    };

    net::HttpResponse response;
    try {
        response = co_await http.request(std::move(request));
    } catch (const net::HttpError& e) {
        if (e.kind() == net::HttpFailure::TimedOut) {
            RpcError error(RpcFailure::Timeout,
                           errorText("The request took too long to respond.", std::nullopt, url, body, e.what()),
                           std::nullopt, std::nullopt, e.what());
            co_return Outcome(Failure{std::move(error), true, std::nullopt});
        }
        // A cancelled transfer means the interface is closing or the work was stopped.
        co_return httpFailure(std::nullopt, e.what(), e.kind() != net::HttpFailure::Cancelled);
    }

    auto parsed = net::tryParseJson(response.body);
    auto rpcFailure = [&](const net::Json& error) -> std::optional<Outcome> {
        if (!error.is_object()) return std::nullopt;
        auto code = error.contains("code") ? numericCode(error["code"]) : std::nullopt;
        std::string message = error.contains("message") && error["message"].is_string()
                                  ? error["message"].get<std::string>()
                                  : net::dumpCompact(error);
        RpcError rpc(RpcFailure::Rpc, errorText("RPC Request failed.", std::nullopt, url, body, message), code,
                     std::nullopt, message);
        return Outcome(Failure{std::move(rpc), !code || retryableCode(*code), std::nullopt});
    };

    if (!response.ok()) {
        // An error status whose body is a JSON-RPC error object is that error.
        if (parsed && parsed->is_object() && parsed->contains("error")) {
            const auto& error = (*parsed)["error"];
            if (error.is_object() && error.contains("code") && numericCode(error["code"]) && error.contains("message") &&
                error["message"].is_string()) {
                co_return *rpcFailure(error);
            }
        }
        std::string details = response.body.empty() ? "HTTP " + std::to_string(response.status) : response.body;
        co_return httpFailure(response.status, details, retryableStatus(response.status), retryAfter(response));
    }
    if (!parsed) {
        std::string details;
        try {
            (void)net::parseJson(response.body);
        } catch (const std::exception& e) {
            details = e.what();
        }
        co_return httpFailure(std::nullopt, details, true);
    }
    if (parsed->is_object() && parsed->contains("error") && !(*parsed)["error"].is_null()) {
        if (auto failure = rpcFailure((*parsed)["error"])) co_return std::move(*failure);
        co_return httpFailure(std::nullopt, net::dumpCompact((*parsed)["error"]), true);
    }
    if (parsed->is_object() && parsed->contains("result")) co_return Outcome((*parsed)["result"]);
    co_return Outcome(net::Json());
}

}  // namespace

RpcTransport::RpcTransport(net::HttpClient& http, net::Clock& clock, RpcIdCounter& ids, std::string url,
                           RpcOptions options)
    : http_(&http), clock_(&clock), ids_(&ids), url_(std::move(url)), options_(options) {}

asio::awaitable<net::Json> RpcTransport::request(std::string method, std::optional<net::Json> params, bool retry) {
    for (int repeat = 0;; ++repeat) {
        std::optional<Failure> failure;
        {
            net::Json body = net::Json::object();
            body["jsonrpc"] = "2.0";
            body["id"] = ids_->take();
            body["method"] = method;
            if (params) body["params"] = *params;
            std::string text = net::dumpCompact(body);
            Outcome outcome = co_await attemptOnce(*http_, url_, std::move(text), options_.attemptTimeoutMs);
            if (auto* result = std::get_if<net::Json>(&outcome)) co_return std::move(*result);
            failure.emplace(std::move(std::get<Failure>(outcome)));
        }
        if (!retry || repeat >= options_.retryCount || !failure->retryable) throw failure->error;
        std::int64_t pause = failure->retryAfterMs ? *failure->retryAfterMs : (std::int64_t{1} << repeat) * RPC_RETRY_DELAY_MS;
        co_await clock_->sleepFor(pause);
    }
}

}  // namespace quorvant::chain
