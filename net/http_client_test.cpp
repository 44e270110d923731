/*
 * Tests HttpClient against servers on the loopback interface. RawServer is a one-connection socket
 * server that records the exact request bytes. SilentServer listens but never accepts. LocalServer
 * runs an httplib server with routes for error answers, sized and chunked bodies, and redirects.
 * Each test drives requests from its own io_context through runOn, spawn or spawnTask, then checks
 * the response or the HttpError kind and text. Cancellation and shutdown tests aim at SilentServer
 * so their transfers stay pending until something ends them.
 */
#include "net/http_client.hpp"
#include "net/loop.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

using namespace quorvant::net;
using asio::ip::tcp;

namespace {

// Runs one awaitable on the test's own loop until it is done.
template <class T>
T runOn(asio::io_context& ctx, asio::awaitable<T> work) {
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result = std::move(value);
    });
    // An io_context that has run out of work stays stopped, so without restart() a second runOn on
    // the same context would return at once. The LocalServer tests call runOn repeatedly on one
    // context.
    ctx.restart();
    ctx.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Accepts one connection, keeps the raw request bytes and answers with a fixed response.
class RawServer {
public:
    // Binding to port 0 lets the kernel pick a free port, which local_endpoint() then reports.
    // This relies on io_ being declared before acceptor_.
    explicit RawServer(std::string answer) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, answer] {
            tcp::socket socket(io_);
            acceptor_.accept(socket);
            std::string data;
            // read_until returns the offset just past the blank line. data may already hold some
            // body bytes beyond that offset.
            auto headerEnd = asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n");
            std::size_t length = 0;
            auto pos = data.find("Content-Length: ");
            // pos + 16 skips the "Content-Length: " label, so "Content-Length: 15" gives 15. A
            // match found only in the body is ignored.
            if (pos != std::string::npos && pos < headerEnd) length = std::stoul(data.substr(pos + 16));
            // Only the missing body bytes are read: with headerEnd 120, length 15 and 130 bytes
            // already held, 5 more are read.
            if (data.size() < headerEnd + length) {
                asio::read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(headerEnd + length - data.size()));
            }
            // The request is published before the answer is written, so received() always sees the
            // whole request.
            received_.set_value(data);
            asio::write(socket, asio::buffer(answer));
        });
    }
    // The thread ends only after one connection has been served, so each RawServer must get
    // exactly one request before it is destroyed.
    ~RawServer() { thread_.join(); }
    unsigned short port() const { return port_; }
    // A promise hands out its future once, so received() may be called only once per server.
    std::string received() { return received_.get_future().get(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    unsigned short port_;
    std::promise<std::string> received_;
    std::thread thread_;
};

// Listens but never accepts: the kernel completes the handshake and nobody ever answers.
class SilentServer {
public:
    // The kernel completes handshakes into the listen backlog, but nothing ever reads or answers.
    SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

struct WireCase {
    const char* name;
    HttpRequest request;
    std::string expected;  // with PORT standing for the port
};

TEST(HttpClient, PutsExactlyTheCallersHeadersAndBodyOnTheWireInOrder) {
    // GET without a body gets no Content-Length. The 15-byte JSON body gets Content-Length: 15. A
    // POST without a body still gets Content-Length: 0. An empty value is written as "X-Empty:"
    // with no space, while "Bearer " keeps its trailing space.
    std::vector<WireCase> cases = {
        {"get", {"GET", "/v1/wallets/0xAbC", {}, std::nullopt, {}, {}},
         "GET /v1/wallets/0xAbC HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n"},
        {"post with body",
         {"POST", "/v1/x", {{"Content-Type", "application/json"}, {"Authorization", "Bearer k1"}, {"X-Extra", "2"}},
          R"({"b":1,"a":"z"})", {}, {}},
         "POST /v1/x HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer k1\r\nX-Extra: 2\r\nContent-Length: 15\r\n\r\n{\"b\":1,\"a\":\"z\"}"},
        {"post without body",
         {"POST", "/v1/totp", {{"Authorization", "Bearer "}, {"X-Empty", ""}}, std::nullopt, {}, {}},
         "POST /v1/totp HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nAuthorization: Bearer \r\nX-Empty:\r\n"
         "Content-Length: 0\r\n\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, since each RawServer accepts one connection only.
        RawServer server("HTTP/1.1 201 Created\r\nX-One: a\r\nx-two: b\r\nContent-Length: 5\r\n\r\nhello");
        std::string port = std::to_string(server.port());
        asio::io_context ctx;
        HttpClient client;
        HttpRequest request = c.request;
        // The case's url holds only the path; here it gets the scheme, host and port of this
        // case's server.
        request.url = "http://127.0.0.1:" + port + request.url;
        HttpResponse response = runOn(ctx, client.request(request));

        std::string expected = c.expected;
        expected.replace(expected.find("PORT"), 4, port);
        EXPECT_EQ(server.received(), expected);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, "hello");
        // Header names keep their arrival order and case, while header() on the next line matches
        // regardless of case.
        EXPECT_EQ(response.headers, (Headers{{"X-One", "a"}, {"x-two", "b"}, {"Content-Length", "5"}}));
        EXPECT_EQ(response.header("X-TWO"), "b");
        EXPECT_EQ(response.header("missing"), std::nullopt);
    }
}

class LocalServer : public testing::Test {
protected:
    void SetUp() override {
        server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("internal", "text/plain");
        });
        // set_content declares a Content-Length of n, so the cap can be checked against the
        // declared size.
        server_.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
        });
        server_.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
            std::size_t n = std::stoul(req.get_param_value("n"));
            // No length is declared here: the body is streamed in pieces of up to 100 bytes, with
            // offset being the bytes sent so far. For n = 1001 that is ten 100-byte pieces and
            // then one 1-byte piece.
            res.set_chunked_content_provider("text/plain", [n](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= n) {
                    sink.done();
                    return true;
                }
                std::string piece(std::min<std::size_t>(100, n - offset), 'y');
                sink.write(piece.data(), piece.size());
                return true;
            });
        });
        server_.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            // The status comes from the query and there is no body, only a Location header
            // pointing at /target.
            res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Location", url("/target"));
        });
        server_.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            // Counts fetches of the target, so a followed redirect would show up in the count.
            ++targetHits_;
            res.set_content("followed", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        client_.reset();  // closes its kept-alive connections, so the server stops at once
        // stop() makes listen_after_bind() return, so join() can finish.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> targetHits_{0};
    std::thread thread_;
    asio::io_context ctx_;
    std::unique_ptr<HttpClient> client_ = std::make_unique<HttpClient>();
};

TEST_F(LocalServer, ARefusalIsAnAnswerNotAFailure) {
    HttpRequest request{"GET", url("/fail"), {}, std::nullopt, {}, {}};
    HttpResponse response = runOn(ctx_, client_->request(request));
    EXPECT_EQ(response.status, 500);
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.body, "internal");
}

TEST_F(LocalServer, BodyCapHoldsForDeclaredAndReceivedSizes) {
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {{"/sized?n=1000", true}, {"/sized?n=1001", false}, {"/chunked?n=1000", true},
                 {"/chunked?n=1001", false}, {"/chunked?n=50000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Fields in declaration order: method, url, headers, body, timeout, maxBodyBytes; the last
        // one sets the cap.
        HttpRequest request{"GET", url(c.path), {}, std::nullopt, {}, 1000};
        if (c.accepted) {
            EXPECT_EQ(runOn(ctx_, client_->request(request)).body.size(), 1000u);
            continue;
        }
        try {
            runOn(ctx_, client_->request(request));
            ADD_FAILURE() << "accepted an oversized body";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpFailure::BodyTooLarge);
            // The message carries the effective cap.
            EXPECT_STREQ(e.what(), "Response body exceeds 1000 bytes");
        }
    }
}

// Returns a copy of the caught error. If the request succeeds, the test is marked failed and a
// Connection error is returned so the caller's own checks still run.
HttpError expectHttpError(asio::io_context& ctx, HttpClient& client, HttpRequest request) {
    try {
        runOn(ctx, client.request(std::move(request)));
    } catch (const HttpError& e) {
        return e;
    }
    ADD_FAILURE() << "request did not fail";
    return HttpError(HttpFailure::Connection, "");
}

TEST_F(LocalServer, WithoutACapTheDefaultOneHolds) {
    // Without a cap, exactly HTTP_DEFAULT_MAX_BODY_BYTES passes; one byte more fails both declared
    // and streamed.
    HttpRequest exact{"GET", url("/sized?n=" + std::to_string(HTTP_DEFAULT_MAX_BODY_BYTES)), {}, std::nullopt, {}, {}};
    EXPECT_EQ(runOn(ctx_, client_->request(exact)).body.size(), HTTP_DEFAULT_MAX_BODY_BYTES);
    for (const char* path : {"/sized?n=", "/chunked?n="}) {
        SCOPED_TRACE(path);
        HttpRequest over{"GET", url(path + std::to_string(HTTP_DEFAULT_MAX_BODY_BYTES + 1)), {}, std::nullopt, {}, {}};
        auto error = expectHttpError(ctx_, *client_, over);
        EXPECT_EQ(error.kind(), HttpFailure::BodyTooLarge);
        EXPECT_STREQ(error.what(), "Response body exceeds 1048576 bytes");
    }
}

TEST_F(LocalServer, RedirectsAreFailuresAndNeverFollowed) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        HttpRequest request{"POST", url("/moved?status=" + std::to_string(status)), {}, "{}", {}, {}};
        // The /moved route is registered for GET only, so the request is turned into a GET without
        // a body before sending.
        request.method = "GET";
        request.body.reset();
        auto error = expectHttpError(ctx_, *client_, request);
        EXPECT_EQ(error.kind(), HttpFailure::Redirected);
        EXPECT_EQ(std::string(error.what()),
                  "Redirect not followed: the server answered " + std::to_string(status) + " to " + url("/target"));
        // Not a "Load failed": the service flows do not take a redirect for a warming service.
        EXPECT_FALSE(std::string(error.what()).starts_with("Load failed"));
    }
    // No hit on /target shows that no Location was ever fetched, for any of the five statuses.
    EXPECT_EQ(targetHits_, 0);
}

TEST(HttpClient, NoAnswerFailsWithLoadFailedAndTheTransportDetail) {
    unsigned short closedPort;
    {
        asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        closedPort = probe.local_endpoint().port();
    }
    SilentServer silent;
    asio::io_context ctx;
    HttpClient client;

    auto refused = expectHttpError(ctx, client, {"GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, std::nullopt, {}, {}});
    EXPECT_EQ(refused.kind(), HttpFailure::Connection);
    EXPECT_TRUE(std::string(refused.what()).starts_with("Load failed: ")) << refused.what();
    // The transport's detail must name the refused port.
    EXPECT_NE(std::string(refused.what()).find(std::to_string(closedPort)), std::string::npos) << refused.what();

    // The connection completes in the backlog but nothing answers, so the 200 ms limit for the
    // whole transfer ends it as TimedOut.
    HttpRequest slow{"POST", silent.url(), {}, "{}", std::chrono::milliseconds(200), {}};
    auto timedOut = expectHttpError(ctx, client, slow);
    EXPECT_EQ(timedOut.kind(), HttpFailure::TimedOut);
    EXPECT_TRUE(std::string(timedOut.what()).starts_with("Load failed: ")) << timedOut.what();
    EXPECT_NE(std::string(timedOut.what()).find("timed out"), std::string::npos) << timedOut.what();

    // A scheme other than HTTP also fails with the Load failed prefix; its kind is not checked.
    auto badScheme = expectHttpError(ctx, client, {"GET", "file:///etc/passwd", {}, std::nullopt, {}, {}});
    EXPECT_TRUE(std::string(badScheme.what()).starts_with("Load failed: ")) << badScheme.what();
}

TEST(HttpClient, RefusesHeaderInjectionBeforeSendingAnything) {
    asio::io_context ctx;
    HttpClient client;
    // A line break in a header value, and then a space in a header name, must each throw
    // invalid_argument.
    HttpRequest request{"GET", "http://127.0.0.1:1/", {{"Authorization", "Bearer x\r\nX-Evil: 1"}}, std::nullopt, {}, {}};
    EXPECT_THROW(runOn(ctx, client.request(request)), std::invalid_argument);
    request.headers = {{"Bad Name", "v"}};
    EXPECT_THROW(runOn(ctx, client.request(request)), std::invalid_argument);
}

TEST(HttpClient, CancellingTheAwaitingWorkEndsItsTransfer) {
    SilentServer silent;
    asio::io_context ctx;
    HttpClient client;
    std::optional<std::string> failure;
    auto pending = [&]() -> asio::awaitable<void> {
        try {
            HttpRequest request{"GET", silent.url(), {}, std::nullopt, {}, {}};
            co_await client.request(request);
        } catch (const HttpError& e) {
            failure = e.what();
        }
    };
    // spawnTask returns a Task whose cancel() emits terminal cancellation into the coroutine.
    // After 50 ms the request is still waiting on the silent server, so the cancellation must
    // surface as an HttpError with the fixed cancellation text.
    auto task = spawnTask(ctx.get_executor(), pending(), "pending");
    asio::steady_timer later(ctx, std::chrono::milliseconds(50));
    later.async_wait([&](std::error_code) { task.cancel(); });
    ctx.run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "Load failed: the request was cancelled");
}

TEST(HttpClient, ShutdownEndsEveryPendingTransferAtOnce) {
    SilentServer silent;
    asio::io_context ctx;
    HttpClient client;
    int ended = 0;
    auto pending = [&]() -> asio::awaitable<void> {
        try {
            HttpRequest request{"POST", silent.url(), {}, "{}", {}, {}};
            co_await client.request(request);
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpFailure::Cancelled);
            EXPECT_TRUE(std::string(e.what()).starts_with("Load failed")) << e.what();
            ++ended;
        }
    };
    // Five POSTs wait on a server that never answers; only shutdown() can end them before the
    // default 30 s limit.
    for (int i = 0; i < 5; ++i) spawn(ctx.get_executor(), pending(), "pending");
    std::chrono::steady_clock::time_point shutdownAt;
    asio::steady_timer later(ctx, std::chrono::milliseconds(100));
    later.async_wait([&](std::error_code) {
        shutdownAt = std::chrono::steady_clock::now();
        client.shutdown();
    });
    ctx.run();  // returns only once every transfer has handed back its result
    auto took = std::chrono::steady_clock::now() - shutdownAt;
    EXPECT_EQ(ended, 5);
    EXPECT_LT(took, std::chrono::seconds(5));  // generous: a hung transfer would never return

    // After shutdown, a new request fails as Cancelled. runOn restarts the context that ctx.run()
    // left stopped.
    auto after = expectHttpError(ctx, client, {"GET", silent.url(), {}, std::nullopt, {}, {}});
    EXPECT_EQ(after.kind(), HttpFailure::Cancelled);
}

TEST_F(LocalServer, PeersThatNeverAnswerDoNotHoldUpOtherRequests) {
    SilentServer silent;
    int hung = 0;
    auto stuck = [&]() -> asio::awaitable<void> {
        try {
            HttpRequest request{"GET", silent.url(), {}, std::nullopt, {}, {}};
            co_await client_->request(request);
        } catch (const HttpError&) {
            ++hung;
        }
    };
    // Six transfers hang on the silent server while one normal request runs on the default two
    // workers. It can complete only because each worker drives many transfers at once.
    for (int i = 0; i < 6; ++i) spawn(ctx_.get_executor(), stuck(), "stuck");
    std::optional<long> status;
    auto normal = [&]() -> asio::awaitable<void> {
        HttpRequest request{"GET", url("/sized?n=3"), {}, std::nullopt, {}, {}};
        auto response = co_await client_->request(request);
        status = response.status;
        // Shutting down from here ends the six hung transfers, which lets ctx_.run() return.
        client_->shutdown();
    };
    spawn(ctx_.get_executor(), normal(), "normal");
    ctx_.run();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(hung, 6);
}

}  // namespace
