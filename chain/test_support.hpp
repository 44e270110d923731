#pragma once
/// Test helpers for the chain tests (not part of the library): a JSON-RPC endpoint on 127.0.0.1
/// whose answers each test scripts by method, and a driver that runs the loop in virtual time.

#include "net/http_client.hpp"
#include "net/json.hpp"
#include "net/loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvant::chain::testing {

/// Runs a whole test program under a decimal-comma locale, as the program runs for most of
/// Europe once GTK has adopted the user's locale. Register it with
/// ::testing::AddGlobalTestEnvironment; `make deps` generates de_DE.UTF-8.
class CommaLocale : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not generated (make deps does it)";
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the locale does not write a decimal comma";
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

class ScriptedRpcServer {
public:
    struct Call {
        std::string method;  ///< JSON-RPC method, or "GET <path>"
        net::Json request;   ///< the parsed body (null for GET)
        std::string body;    ///< the raw body
        std::string contentType;
        std::int64_t at;     ///< the clock's time when it arrived (0 without a clock)
    };
    using Handler = std::function<void(const net::Json& request, httplib::Response& response)>;

    explicit ScriptedRpcServer(const net::Clock* clock = nullptr) : clock_(clock) {
        server_.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            auto request = net::tryParseJson(req.body).value_or(net::Json());
            std::string method = request.is_object() && request.contains("method") ? request["method"].get<std::string>() : "";
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({method, request, req.body, req.get_header_value("Content-Type"), clock_ ? clock_->now() : 0});
                auto it = handlers_.find(method);
                if (it != handlers_.end()) handler = it->second;
            }
            if (handler) {
                handler(request, res);
            } else {
                res.set_content(error(request, -32601, "the method " + method + " does not exist/is not available"),
                                "application/json");
            }
        });
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::string target = req.path;
            if (!req.params.empty()) {
                std::string query;
                for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
                target += query;
            }
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({"GET " + target, net::Json(), "", "", clock_ ? clock_->now() : 0});
                handler = get_;
            }
            if (handler) handler(net::Json(target), res);
            else res.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedRpcServer() {
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void on(const std::string& method, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[method] = std::move(handler);
    }
    /// Answers every call of the method with this result.
    void result(const std::string& method, net::Json value) {
        on(method, [value](const net::Json& request, httplib::Response& res) {
            res.set_content(reply(request, value), "application/json");
        });
    }
    /// Answers every GET (the target arrives as the request value).
    void onGet(Handler handler) {
        std::lock_guard lock(mutex_);
        get_ = std::move(handler);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.method);
        return out;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    static std::string reply(const net::Json& request, const net::Json& result) {
        net::Json out = net::Json::object();
        out["jsonrpc"] = "2.0";
        out["id"] = request.is_object() && request.contains("id") ? request["id"] : net::Json();
        out["result"] = result;
        return out.dump();
    }
    static std::string error(const net::Json& request, std::int64_t code, const std::string& message) {
        net::Json out = net::Json::object();
        out["jsonrpc"] = "2.0";
        out["id"] = request.is_object() && request.contains("id") ? request["id"] : net::Json();
        out["error"] = {{"code", code}, {"message", message}};
        return out.dump();
    }

private:
    const net::Clock* clock_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    Handler get_;
    std::vector<Call> calls_;
};

/// Runs the work to its end. Whenever nothing can happen but a sleep, virtual time jumps to the
/// next wake-up; otherwise the loop waits for the network.
template <class T>
T drive(asio::io_context& ctx, net::ManualClock& clock, asio::awaitable<T> work) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result = std::move(value);
        done = true;
    });
    ctx.restart();
    while (!done) {
        ctx.poll();
        if (done) break;
        if (!clock.advanceToNext()) ctx.run_one_for(std::chrono::milliseconds(20));
    }
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void drive(asio::io_context& ctx, net::ManualClock& clock, asio::awaitable<void> work) {
    auto wrapped = [](asio::awaitable<void> w) -> asio::awaitable<bool> {
        co_await std::move(w);
        co_return true;
    };
    drive<bool>(ctx, clock, wrapped(std::move(work)));
}

/// Listens on 127.0.0.1 but never accepts: requests to it get no answer.
class SilentEndpoint {
public:
    SilentEndpoint() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

}  // namespace quorvant::chain::testing
