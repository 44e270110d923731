/*
 * Builds the HTTP requests of the co-signing service and reads what comes back. Each ServiceClient
 * method fills a JSON body and has post() turn it into a request bounded by the client's time-out
 * and the body cap. It then awaits the request through exchange(), which throws ServiceError
 * unless the status is a success, and passes the parsed answer to a reader that picks out fields.
 * ServiceClient keeps a non-owning HttpClient pointer, the resolved base URL and the limits, and
 * never changes them after construction. healthPing and lookupWallet use the same limits but
 * swallow every exception.
 */
#include "wallet/service_client.hpp"

#include "net/text.hpp"

#include <asio/this_coro.hpp>

#include <cctype>

namespace quorvant::wallet {

namespace {

// Compares names case-insensitively in ASCII, so content-type matches Content-Type. The cast to
// unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Extra headers come last; one that names an existing header replaces its value in place.
void addHeaders(net::Headers& headers, const net::Headers& extra) {
    // Every existing entry with a matching name is overwritten and keeps its original spelling. A
    // later extra header can also replace one appended earlier from the same list. For example,
    // extra content-type: text/plain on a request holding Content-Type: application/json leaves
    // one header, Content-Type: text/plain.
    for (const auto& [name, value] : extra) {
        bool replaced = false;
        for (auto& existing : headers) {
            if (sameName(existing.first, name)) {
                existing.second = value;
                replaced = true;
            }
        }
        if (!replaced) headers.emplace_back(name, value);
    }
}

// Every request, POST or GET, carries the caller's time-out and the fixed body cap.
net::HttpRequest bounded(const ServiceLimits& limits) {
    net::HttpRequest request;
    request.timeout = limits.timeout;
    request.maxBodyBytes = SERVICE_MAX_BODY_BYTES;
    return request;
}

net::HttpRequest post(const ServiceLimits& limits, const std::string& url, const std::optional<net::Json>& body,
                      const std::string* apiKey, const net::Headers& extra = {}) {
    net::HttpRequest request = bounded(limits);
    request.method = "POST";
    request.url = url;
    // Content-Type goes out only with a body, so setupTotp sends neither. Authorization is added
    // only when a key pointer is given, which is why the credential-free requests pass nullptr.
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    if (apiKey) request.headers.emplace_back("Authorization", "Bearer " + *apiKey);
    addHeaders(request.headers, extra);
    if (body) request.body = net::dumpCompact(*body);
    return request;
}

// Sends and reads one answer: the parsed body of a 2xx, else ServiceError.
asio::awaitable<net::Json> exchange(net::HttpClient* http, net::HttpRequest request, const char* failurePrefix) {
    // The request was taken by value, so it lives in this coroutine's frame while the call is in
    // flight.
    net::HttpResponse response = co_await http->request(std::move(request));
    co_return readServiceAnswer(response, failurePrefix);
}

// Gives an empty string for a non-object answer, a missing key or a non-string value. An absent
// field and an empty one therefore read the same.
std::string textField(const net::Json& answer, const char* name) {
    if (!answer.is_object()) return {};
    auto it = answer.find(name);
    if (it == answer.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string walletPath(const std::string& base, const std::string& wallet, const char* tail) {
    return base + "/v1/wallets/" + wallet + tail;
}

}  // namespace

std::string resolveBaseUrl(std::string_view apiUrl) {
    std::string url(apiUrl.empty() ? std::string_view(config::SERVICE_BASE_URL) : apiUrl);
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The body passes through net::quotePeer before it enters both the message and the stored copy, so
// neither holds the raw bytes the peer sent.
ServiceError::ServiceError(const std::string& prefix, long status, std::string body)
    : std::runtime_error(prefix + " (" + std::to_string(status) + "): " + net::quotePeer(body)),
      status_(status),
      body_(net::quotePeer(body)) {}

ServiceClient::ServiceClient(net::HttpClient& http, std::string_view apiUrl, ServiceLimits limits)
    : http_(&http), baseUrl_(resolveBaseUrl(apiUrl)), limits_(limits) {}

net::Json readServiceAnswer(const net::HttpResponse& response, const char* failurePrefix) {
    if (!response.ok()) throw ServiceError(failurePrefix, response.status, response.body);
    return net::parseJson(response.body);
}

RegisteredWallet readRegistration(const net::Json& answer) {
    RegisteredWallet out;
    out.address = textField(answer, "address");
    out.shardBAddress = textField(answer, "shardBAddress");
    out.shardCAddress = textField(answer, "shardCAddress");
    out.apiKey = textField(answer, "apiKey");
    if (answer.is_object()) {
        auto id = answer.find("chainId");
        // Any non-null chainId sets hasChainId, even one that yields no number. For example, -5 or
        // "1" leave chainId at 0, while 137 is taken as is.
        if (id != answer.end() && !id->is_null()) {
            out.hasChainId = true;
            if (id->is_number_unsigned()) out.chainId = id->get<std::uint64_t>();
            else if (id->is_number_integer() && id->get<std::int64_t>() > 0) out.chainId = static_cast<std::uint64_t>(id->get<std::int64_t>());
        }
    }
    return out;
}

std::string readSignature(const net::Json& answer) { return textField(answer, "signatureB"); }

bool readConfirmation(const net::Json& answer) {
    if (!answer.is_object()) return false;
    auto ok = answer.find("ok");
    // Only the JSON boolean true counts; a string or a number in ok reads as false.
    return ok != answer.end() && *ok == true;
}

WalletLookup readLookup(const net::HttpResponse& response) {
    WalletLookup out;
    // A failed status, or a body that is not a JSON object, leaves every default in place with
    // answered false.
    if (!response.ok()) return out;
    auto answer = net::tryParseJson(response.body);
    if (!answer || !answer->is_object()) return out;
    std::string shardB = textField(*answer, "shardBAddress");
    // An empty or non-text shardBAddress keeps the default zero address.
    if (!shardB.empty()) out.shardBAddress = shardB;
    out.apiKey = textField(*answer, "apiKey");
    out.answered = true;
    return out;
}

asio::awaitable<RegisteredWallet> ServiceClient::registerWallet(std::string shardAAddress, std::string shardCAddress,
                                                                net::Headers extraHeaders) const {
    net::Json body = net::Json::object();
    // address and shardAAddress carry the same value.
    body["address"] = shardAAddress;
    body["shardAAddress"] = shardAAddress;
    body["shardCAddress"] = shardCAddress;
    net::HttpRequest request = post(limits_, baseUrl_ + "/v1/wallets", body, nullptr, extraHeaders);
    // The pointer is copied into the frame before the first suspension, so nothing afterwards
    // reads through this. The client only has to be alive when the call starts.
    net::HttpClient* http = http_;
    net::Json answer = co_await exchange(http, std::move(request), REGISTER_FAILED);
    co_return readRegistration(answer);
}

asio::awaitable<std::string> ServiceClient::cosign(std::string wallet, std::string userOpHash, std::string apiKey,
                                                   net::Headers extraHeaders) const {
    net::Json body = net::Json::object();
    body["userOpHash"] = userOpHash;
    net::HttpRequest request = post(limits_, walletPath(baseUrl_, wallet, "/cosign"), body, &apiKey, extraHeaders);
    net::HttpClient* http = http_;
    net::Json answer = co_await exchange(http, std::move(request), COSIGN_FAILED);
    co_return readSignature(answer);
}

asio::awaitable<net::Json> ServiceClient::setupTotp(std::string wallet, std::string apiKey) const {
    net::HttpRequest request = post(limits_, walletPath(baseUrl_, wallet, "/totp/setup"), std::nullopt, &apiKey);
    net::HttpClient* http = http_;
    co_return co_await exchange(http, std::move(request), TOTP_SETUP_FAILED);
}

asio::awaitable<bool> ServiceClient::confirmTotp(std::string wallet, std::string apiKey, std::string code) const {
    net::Json body = net::Json::object();
    body["code"] = code;
    net::HttpRequest request = post(limits_, walletPath(baseUrl_, wallet, "/totp/confirm"), body, &apiKey);
    net::HttpClient* http = http_;
    net::Json answer = co_await exchange(http, std::move(request), TOTP_CONFIRM_FAILED);
    co_return readConfirmation(answer);
}

asio::awaitable<std::string> ServiceClient::recoverCosign(std::string wallet, std::string code,
                                                          std::string userOpHash) const {
    net::Json body = net::Json::object();
    body["code"] = code;
    body["userOpHash"] = userOpHash;
    net::HttpRequest request = post(limits_, walletPath(baseUrl_, wallet, "/recover"), body, nullptr);
    net::HttpClient* http = http_;
    net::Json answer = co_await exchange(http, std::move(request), RECOVERY_COSIGN_FAILED);
    co_return readSignature(answer);
}

asio::awaitable<net::Json> ServiceClient::submitUserOp(UserOperation userOp, std::string entryPoint) const {
    net::Json body = net::Json::object();
    body["userOp"] = userOpToJson(userOp);
    body["entryPoint"] = entryPoint;
    net::HttpRequest request = post(limits_, baseUrl_ + "/v1/bundler/userop", body, nullptr);
    net::HttpClient* http = http_;
    co_return co_await exchange(http, std::move(request), SUBMIT_FAILED);
}

asio::awaitable<net::Json> submitUserOp(net::HttpClient& http, SubmitUserOpRequest request) {
    // The client lives in this coroutine's frame, and its request copies what it needs before
    // suspending.
    ServiceClient service(http, request.apiUrl);
    // An empty entry point falls back to ENTRY_POINT_ADDRESS.
    std::string entryPoint = request.entryPoint.empty() ? std::string(ENTRY_POINT_ADDRESS) : request.entryPoint;
    co_return co_await service.submitUserOp(std::move(request.userOp), std::move(entryPoint));
}

asio::awaitable<void> healthPing(net::HttpClient& http, std::string baseUrl, ServiceLimits limits) {
    net::HttpRequest request = bounded(limits);
    request.url = baseUrl + "/health";
    try {
        co_await http.request(std::move(request));
    } catch (const std::exception&) {
        // The ping only wakes the service; its outcome changes nothing.
    }
}

asio::awaitable<WalletLookup> lookupWallet(net::HttpClient& http, std::string wallet, std::string baseUrl,
                                           ServiceLimits limits) {
    net::HttpRequest request = bounded(limits);
    // The wallet is appended as given, with no headers added.
    request.url = baseUrl + "/v1/wallets/" + wallet;
    WalletLookup out;
    try {
        net::HttpResponse response = co_await http.request(std::move(request));
        out = readLookup(response);
    } catch (const std::exception&) {
        // The caller goes on with the zero address and an empty key.
    }
    co_return out;
}

}  // namespace quorvant::wallet
