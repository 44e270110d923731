/*
 * Runs an HTTP server on a loopback port in its own thread, answers every GET and POST with a
 * handler the test can swap at any time, and keeps a list of all requests received. Each request
 * is copied into a Received and appended under the mutex before the handler in force at that
 * moment answers it, so tests can read the record from their own thread while requests arrive.
 * Construction binds, starts listening and waits until the server runs; destruction stops it and
 * joins the thread.
 */
#pragma once
// A real HTTP server on 127.0.0.1 whose answers a test scripts, and which records every
// request it receives.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvant::app::test {

struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Header names match without regard to case; the first match wins and an absent header gives
    // an empty string.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        }
        return {};
    }
};

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class ScriptedServer {
public:
    using Handler = std::function<Answer(const Received&)>;

    /// port 0 picks a free one.
    explicit ScriptedServer(Handler handler, int port = 0) : handler_(std::move(handler)) {
        auto route = [this](const httplib::Request& req, httplib::Response& res) {
            Received r{req.method, req.path, req.body, {}};
            for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(r);
            }
            // The handler is copied under the lock but run outside it, so a slow handler never
            // blocks setHandler or received(), and a handler that reads the record itself does not
            // deadlock on the same mutex.
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            Answer a = handler(r);
            res.status = a.status;
            res.set_content(a.body, a.contentType.c_str());
        };
        // A client that keeps its connection open must not hold a stopping server for long.
        server_.set_keep_alive_timeout(1);
        server_.Get(".*", route);
        server_.Post(".*", route);
        // Port 0 lets the system choose; a fixed port that cannot be bound throws.
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        } else {
            throw std::runtime_error("port " + std::to_string(port) + " is taken");
        }
        // The listen loop runs on its own thread; the wait after it keeps the constructor from
        // returning before requests can be served.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ScriptedServer() {
        // stop ends listen_after_bind on the server thread, which lets the join return.
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // A copy is returned, so callers iterate without the lock while new requests keep arriving.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The method must match exactly but the path only contains pathPart, so /cosign matches any
    // path that includes it.
    std::vector<Received> receivedAt(const std::string& method, const std::string& pathPart) const {
        std::vector<Received> out;
        for (auto& r : received()) {
            if (r.method == method && r.path.find(pathPart) != std::string::npos) out.push_back(r);
        }
        return out;
    }

    void clearReceived() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Received> received_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace quorvant::app::test
