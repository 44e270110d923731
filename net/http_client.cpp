/*
 * Runs HTTP requests for coroutines on libcurl worker threads. request() checks the request and
 * builds a Transfer, which holds an easy handle, headers, body, caps and the completion. It then
 * picks a worker in turn and suspends. The worker adds the handle to its multi handle and drives
 * it, and done() turns curl's code, a size-cap breach or a 3xx into an HttpError or a response.
 * finish() runs the completion at most once and posts it to the awaiting coroutine's executor. A
 * cancel sets a flag that the worker reads on its next pass after a wakeup.
 */
#include "net/http_client.hpp"

#include "eth/secret.hpp"
#include "net/text.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quorvant::net {

namespace {

// Sizes are compared first, and the unsigned char casts keep tolower defined for bytes above 127.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An HTTP token: non-empty printable ASCII with no space or separator. "X-Api-Key" passes; "Bad
// Name" and "a:b" fail. Both the method and header names must pass, so neither can carry a space,
// colon or line break into the request head.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Only the back trims CR and LF, because curl hands each header line over with its line ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool hasHeader(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

// curl_global_init must come before any handle; call_once limits it to one call across all clients
// and threads.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Case-insensitive; with duplicate headers the first one wins, and an absent header gives nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

// One request's state, shared through shared_ptr by the awaiting side, the worker thread and
// curl's callbacks.
struct HttpClient::Transfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string requestBody;
    std::size_t cap = HTTP_DEFAULT_MAX_BODY_BYTES;
    HttpResponse response;
    // Status of the header block being read, so declaredTooLarge can skip 1xx interim blocks.
    long blockStatus = 0;
    bool tooLarge = false;
    // curl writes its message here through CURLOPT_ERRORBUFFER; when it stays empty, done() falls
    // back to curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {};
    // Atomic because the caller's side sets it while the worker thread reads it.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    // Weak, so a pending transfer does not keep its worker alive.
    std::weak_ptr<Worker> worker;
    std::function<void(std::exception_ptr, HttpResponse)> complete;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        // Header lines may carry a bearer credential.
        for (curl_slist* item = headerList; item != nullptr; item = item->next) {
            sodium_memzero(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(headerList);
    }

    void cancel();

    void finish(std::exception_ptr error, HttpResponse answer) {
        // exchange lets exactly one of several racing completions through, such as a cancel and a
        // finished transfer.
        if (finished.exchange(true)) return;
        // Drop the callback (and the loop's work count it holds) as soon as it has run.
        auto callback = std::move(complete);
        complete = nullptr;
        if (callback) callback(error, std::move(answer));
    }

    void fail(HttpFailure kind, const std::string& text) {
        finish(std::make_exception_ptr(HttpError(kind, text)), HttpResponse{});
    }

    void failCancelled() { fail(HttpFailure::Cancelled, "Load failed: the request was cancelled"); }

    void done(CURLcode code) {
        // Checked before curl's code: an aborted header or body callback makes curl report an
        // error too, and the cap message must win.
        if (tooLarge) {
            fail(HttpFailure::BodyTooLarge, "Response body exceeds " + std::to_string(cap) + " bytes");
            return;
        }
        if (code != CURLE_OK) {
            std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
            fail(code == CURLE_OPERATION_TIMEDOUT ? HttpFailure::TimedOut : HttpFailure::Connection,
                 "Load failed: " + detail);
            return;
        }
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        if (response.status >= 300 && response.status <= 399) {
            // Following it could carry a signed operation or a code to another host, or from
            // https down to http.
            std::string text = "Redirect not followed: the server answered " + std::to_string(response.status);
            if (auto location = response.header("Location")) text += " to " + quotePeer(*location, 200);
            fail(HttpFailure::Redirected, text);
            return;
        }
        finish(nullptr, std::move(response));
    }

    // curl calls this once per header line, including status lines and the blank line ending each
    // block; returning anything but length aborts the transfer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        std::string_view line = trim(std::string_view(data, length));
        if (line.starts_with("HTTP/")) {
            // A new header block: an interim answer or a redirect came before this one.
            self->response.headers.clear();
            self->blockStatus = 0;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                // "HTTP/1.1 200 OK" gives "200"; a code that does not parse leaves blockStatus at
                // 0.
                auto code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), self->blockStatus);
            }
            return length;
        }
        // The blank line ends a block, so Content-Length is known; returning 0 aborts before any
        // body byte is read.
        if (line.empty()) return self->declaredTooLarge() ? 0 : length;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        self->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                            std::string(trim(line.substr(colon + 1))));
        return length;
    }

    // Only final blocks count. A length that overflows unsigned long long counts as too large, and
    // an unparsable one is ignored, leaving onBody's cap. With cap 1000, "5000" sets tooLarge.
    bool declaredTooLarge() {
        if (blockStatus < 200) return false;
        auto declared = response.header("Content-Length");
        if (!declared) return false;
        unsigned long long value = 0;
        auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), value);
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > cap)) {
            tooLarge = true;
            return true;
        }
        return false;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        // Returning 0 makes curl abort with a write error, which done() reports as BodyTooLarge.
        if (self->response.body.size() + length > self->cap) {
            self->tooLarge = true;
            return 0;
        }
        self->response.body.append(data, length);
        return length;
    }
};

// One multi handle per worker thread, serving every transfer given to it, so that a few
// requests waiting on silent peers never hold up the others.
struct HttpClient::Worker {
    CURLM* multi = nullptr;
    // Guards incoming and stopping, which any thread may touch.
    std::mutex mutex;
    std::vector<std::shared_ptr<Transfer>> incoming;
    bool stopping = false;
    std::thread thread;

    // The thread starts only after the multi handle exists; a failed init throws before any thread
    // runs.
    Worker() : multi(curl_multi_init()) {
        if (!multi) throw std::runtime_error("HTTP client could not start");
        thread = std::thread([this] { run(); });
    }

    // stop joins the thread first, so it no longer uses multi when it is cleaned up.
    ~Worker() {
        stop();
        curl_multi_cleanup(multi);
    }

    // Interrupts curl_multi_poll in run, so new work, a cancel or a stop is seen without waiting
    // out the 1000 ms.
    void wake() { curl_multi_wakeup(multi); }

    void add(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(std::move(transfer));
                transfer.reset();
            }
        }
        // After a stop the transfer is still held here and fails as cancelled, outside the lock so
        // the completion never runs under the mutex.
        if (transfer) transfer->failCancelled();
        wake();
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake();
        // A thread cannot join itself, so the join is skipped when stop runs on the worker thread.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }

    // Each pass takes queued transfers, drops cancelled ones, or all on stop, drives curl,
    // completes finished transfers and then waits up to 1000 ms.
    void run() {
        std::map<CURL*, std::shared_ptr<Transfer>> active;
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> fresh;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                fresh.swap(incoming);
                stop = stopping;
            }
            for (auto& transfer : fresh) {
                if (curl_multi_add_handle(multi, transfer->easy) == CURLM_OK) {
                    active.emplace(transfer->easy, transfer);
                } else {
                    transfer->fail(HttpFailure::Connection, "Load failed: the transfer could not start");
                }
            }
            fresh.clear();
            for (auto it = active.begin(); it != active.end();) {
                // On stop, every active transfer, including those just taken from incoming, is
                // failed as cancelled, so no awaiting coroutine is left hanging.
                if (stop || it->second->cancelled) {
                    curl_multi_remove_handle(multi, it->first);
                    it->second->failCancelled();
                    it = active.erase(it);
                } else {
                    ++it;
                }
            }
            if (stop) return;

            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                auto it = active.find(easy);
                // Removed before done() runs; a handle already dropped as cancelled is not in
                // active and is skipped.
                curl_multi_remove_handle(multi, easy);
                if (it == active.end()) continue;
                // The local copy keeps the transfer alive through done() after it leaves the map.
                auto transfer = it->second;
                active.erase(it);
                transfer->done(code);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

// If the worker is already gone there is nothing to wake.
void HttpClient::Transfer::cancel() {
    cancelled = true;
    if (auto w = worker.lock()) w->wake();
}

HttpClient::HttpClient(unsigned threads) {
    globalInit();
    // At least one worker, even when 0 threads are asked for.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) workers_.push_back(std::make_shared<Worker>());
}

HttpClient::~HttpClient() { shutdown(); }

void HttpClient::shutdown() {
    for (auto& worker : workers_) worker->stop();
}

std::shared_ptr<HttpClient::Worker> HttpClient::pick() {
    static std::atomic<std::size_t> next{0};
    // Round-robin over a counter shared by every client: with 2 workers, requests go to 0, 1, 0,
    // 1.
    return workers_[next++ % workers_.size()];
}

namespace {

// Every invalid_argument here is thrown before anything reaches the network.
std::shared_ptr<HttpClient::Transfer> makeTransfer(HttpRequest& request) {
    if (!isToken(request.method)) throw std::invalid_argument("Invalid HTTP method");
    auto t = std::make_shared<HttpClient::Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) throw std::runtime_error("HTTP client could not start a transfer");
    CURL* e = t->easy;
    t->cap = request.maxBodyBytes.value_or(HTTP_DEFAULT_MAX_BODY_BYTES);

    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) throw std::invalid_argument("Invalid HTTP header name");
        // The explicit length 3 puts NUL in the set; CR, LF or NUL would split or cut the header
        // line.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw std::invalid_argument("HTTP header " + name + " holds a line break");
        }
        // curl drops a header written "Name:"; "Name;" sends it with an empty value.
        std::string line = trim(value).empty() ? name + ";" : name + ": " + value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
        // curl_slist_append copies the text, so the local line is wiped at once.
        eth::wipe(line);
    }
    // Keep curl's own defaults off the wire: only what the caller asked for goes out.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!hasHeader(request.headers, name)) {
            t->headerList = curl_slist_append(t->headerList, (std::string(name) + ":").c_str());
        }
    }

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts on worker threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // done() turns a 3xx into a Redirected failure instead.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpClient::Transfer::onHeader);
    // Raw pointers to the transfer, valid while the worker's map or request() holds it.
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpClient::Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // curl reads 0 as "no limit", so every limit is at least 1 ms.
    auto total = std::max<std::int64_t>(request.timeout.value_or(HTTP_DEFAULT_TIMEOUT).count(), 1);
    // The connect limit never exceeds the total: with a total of 500 ms and a longer connect
    // constant, connect is 500 ms too.
    auto connect = std::min<std::int64_t>(HTTP_CONNECT_TIMEOUT.count(), total);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total));

    const std::string& m = request.method;
    // CURLOPT_POSTFIELDS does not copy, so the body lives in the transfer for the whole request.
    if (request.body) t->requestBody = std::move(*request.body);
    // GET and HEAD without a body use curl's own modes. Any body uses POST mechanics, with the
    // verb replaced when it is not POST. A bodiless other verb, such as DELETE, goes through
    // CURLOPT_CUSTOMREQUEST alone.
    if (m == "GET" && !request.body) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD" && !request.body) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "POST" || request.body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->requestBody.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->requestBody.data());
        if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    return t;
}

}  // namespace

// makeTransfer may throw before the coroutine suspends.
asio::awaitable<HttpResponse> HttpClient::request(HttpRequest request) {
    auto transfer = makeTransfer(request);
    // curl has its own copy of every header now (an Authorization header holds the API key).
    for (auto& header : request.headers) eth::wipe(header.second);
    auto worker = pick();
    transfer->worker = worker;
    // Runs as the coroutine suspends. The handler is held in a shared_ptr so the copyable
    // std::function can carry a move-only handler.
    auto initiate = [transfer, worker](auto handler) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*shared);
        // Tracked work keeps the caller's context from running out of work while the request is
        // pending; finish releases it by dropping the callback.
        auto executor = asio::prefer(asio::get_associated_executor(*shared),
                                     asio::execution::outstanding_work.tracked);
        transfer->complete = [shared, slot, executor](std::exception_ptr error, HttpResponse answer) mutable {
            // Posted so the handler resumes on the caller's executor, not on the worker thread.
            asio::post(executor, [shared, slot, error, answer = std::move(answer)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move (*shared)(error, std::move(answer));
            });
        };
        if (slot.is_connected()) {
            std::weak_ptr<Transfer> weak = transfer;
            // Weak, so the slot does not keep a finished transfer alive.
            slot.assign([weak](asio::cancellation_type) {
                if (auto t = weak.lock()) t->cancel();
            });
        }
        // Queued last, after the completion and cancel handler are set, since the worker may
        // finish it at once.
        worker->add(transfer);
    };
    // Keep the transfer's buffers alive until it is done; the worker holds it until then too.
    HttpResponse response = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                          void(std::exception_ptr, HttpResponse)>(
        initiate, asio::use_awaitable);
    co_return response;
}

}  // namespace quorvant::net
