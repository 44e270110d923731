// The co-signing service protocol and the wallet operations, against a real HTTP server on
// 127.0.0.1 that records the raw requests it receives (cpp-httplib keeps headers in a sorted map,
// so the order on the wire is read from the raw bytes here).
#include "wallet/service_client.hpp"
#include "wallet/threshold_wallet.hpp"
#include "wallet/test_support.hpp"

#include "eth/address.hpp"
#include "eth/hex.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvant::wallet {
namespace {

using testutil::errorOf;

using asio::ip::tcp;

// One request as the server read it. Header lines are kept raw and in arrival order, because the
// client's header order is part of what the tests check. The body is exactly as many bytes as the
// Content-Length header named.
struct Recorded {
    std::string method;
    std::string path;
    std::vector<std::string> headers;  ///< "Name: value", in arrival order
    std::string body;
};

// A scripted reply. Respond writes the status and body and then closes. Drop closes without
// writing anything, so the client sees the connection end with no response. Hang keeps the
// connection open until the server is destroyed, so the client waits for its timeout or shutdown.
struct Answer {
    int status = 200;
    std::string body = "{}";
    enum { Respond, Drop, Hang } mode = Respond;
};

// One thread, one connection at a time: reads a request, records it, answers as scripted.
class RecordingServer {
public:
    using Script = std::function<Answer(const Recorded&)>;

    // The acceptor binds loopback port 0, so the system picks a free port, which is then read
    // back. io_ is declared before acceptor_, which the acceptor's construction relies on. The
    // accept thread starts only after port_ is set, so the server takes requests as soon as the
    // constructor returns.
    explicit RecordingServer(Script script)
        : script_(std::move(script)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }

    // serve() blocks in accept(). The destructor sets stopping_ and then connects a throwaway
    // socket; that wakes the blocked accept, the loop sees the flag and returns, and join()
    // completes. Any connect error is ignored because only the wake-up matters. Sockets held by
    // Hang answers close when serve()'s local vector is destroyed.
    ~RecordingServer() {
        stopping_ = true;
        asio::io_context io;
        tcp::socket poke(io);
        asio::error_code ignored;
        poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
        thread_.join();
    }

    // The URL has no trailing slash. Tests add one themselves to check that the client handles
    // both forms.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The accept thread appends to requests_ concurrently, so this returns a copy taken under the
    // lock rather than a reference.
    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Connections are served one at a time. A Hang answer moves its socket aside, so later
    // connections are still accepted while that client keeps waiting.
    void serve() {
        std::vector<tcp::socket> held;  // connections that are never answered
        while (true) {
            tcp::socket socket(io_);
            asio::error_code ec;
            acceptor_.accept(socket, ec);
            // The flag is checked after accept, so the destructor's wake-up connection is taken
            // and discarded here. An accept error also ends the loop.
            if (stopping_ || ec) return;
            std::string data;
            // read_until returns the offset just past the blank line, but data may already hold
            // some of the body beyond it. headEnd - 4 drops the terminating CRLFCRLF, so parseHead
            // sees only the request line and the header lines.
            std::size_t headEnd = asio::read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", ec);
            // A client that closes before finishing its headers is skipped. Its socket is closed
            // when it goes out of scope at the end of the iteration.
            if (ec) continue;
            Recorded r = parseHead(data.substr(0, headEnd - 4));
            std::size_t length = 0;
            for (const auto& h : r.headers) {
                // The match is a case-sensitive prefix of 16 characters, so "Content-Length: 42"
                // gives 42, while a header written in another case counts as no body. If the
                // header repeats, the last one wins.
                if (h.rfind("Content-Length: ", 0) == 0) length = std::stoul(h.substr(16));
            }
            // Only the missing bytes are read. For example, with headEnd 100, length 42 and 120
            // bytes already buffered, exactly 22 more are read.
            if (data.size() < headEnd + length) {
                asio::read(socket, asio::dynamic_buffer(data), asio::transfer_exactly(headEnd + length - data.size()), ec);
            }
            // substr clamps to what was read, so a short read leaves a shorter body instead of
            // throwing.
            r.body = data.substr(headEnd, length);
            {
                // The request is recorded before the script runs. A test that polls requests()
                // therefore sees a Hang request as soon as the server holds it.
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            // The script runs on the server's thread. Any state it shares with the test must go
            // through Scripted, not through plain captured references.
            Answer answer = script_(r);
            // The moved socket stays open in held until serve() returns. The client gets no answer
            // and no close.
            if (answer.mode == Answer::Hang) {
                held.push_back(std::move(socket));
                continue;
            }
            // Drop skips the write and falls through to the close.
            if (answer.mode == Answer::Respond) {
                // The reason phrase is fixed, and Content-Length is the body size. Connection:
                // close means each request uses its own connection.
                std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Length: " +
                                       std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
                asio::write(socket, asio::buffer(response), ec);
            }
            socket.close(ec);
        }
    }

    // The request line is split at its first and last space, so "POST /v1/wallets HTTP/1.1" gives
    // method POST and path /v1/wallets. Each remaining line becomes one header entry verbatim,
    // with no case folding or trimming.
    static Recorded parseHead(const std::string& head) {
        Recorded r;
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        std::size_t sp1 = requestLine.find(' ');
        std::size_t sp2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, sp1);
        r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // A head with no CRLF has only a request line and yields no headers.
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            r.headers.push_back(head.substr(pos, next - pos));
            // After the last line, pos can land past the end, which simply ends the loop.
            pos = next + 2;
        }
        return r;
    }

    Script script_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::thread thread_;
    // Written by the destroying thread and read by the accept thread, hence atomic.
    std::atomic<bool> stopping_{false};
    // The mutex is mutable so the const requests() can lock it. It guards requests_ only.
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
};

// What a test scripts for the server to answer, shared with the server's thread: that thread may
// still be answering a request after the test's own variables are gone. Held by value.
template <typename T>
class Scripted {
public:
    // The value lives behind a shared_ptr. A lambda's captured copy shares state with the test's
    // handle, so a set() made after start() is seen by the server thread. The state also stays
    // alive as long as the server's copy of the script holds it.
    explicit Scripted(T value) : shared_(std::make_shared<Shared>(std::move(value))) {}
    // set() is const because it changes the shared value, not the handle. This lets it work
    // through the const copies that lambdas capture by value.
    void set(T value) const {
        std::lock_guard lock(shared_->mutex);
        shared_->value = std::move(value);
    }
    // get() returns a copy made under the lock, so the server never reads a value while the test
    // is replacing it.
    T get() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->value;
    }

private:
    struct Shared {
        explicit Shared(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    // The only member. Copies of a Scripted all point at one Shared.
    std::shared_ptr<Shared> shared_;
};

// store() wraps a value-returning operation so that co_spawn sees an awaitable<void>. The result
// lands in the caller's optional, which stays empty if the operation throws.
template <typename T>
asio::awaitable<void> store(asio::awaitable<T> work, std::optional<T>& out) {
    out.emplace(co_await std::move(work));
}

// Runs one operation on a loop of its own; rethrows its failure.
template <typename T>
T run(asio::awaitable<T> work) {
    // Each call gets a fresh io_context with nothing else queued, so run() returns once the
    // spawned coroutine has finished.
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(io, store(std::move(work), result), [&](std::exception_ptr e) { error = e; });
    io.run();
    // A failure is rethrown to the caller, so the test sees the operation's own exception. Without
    // one, store has filled result.
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// The void overload needs no store. Its completion handler receives only the exception pointer.
void run(asio::awaitable<void> work) {
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
}

// HASH is a 0x-prefixed 32-byte value. SIG_B is 130 hex characters, 65 bytes, the length the
// combined-signature check demands of each half.
const std::string HASH = "0x1111111111111111111111111111111111111111111111111111111111111111";
const std::string SIG_B = "0x" + std::string(128, 'b') + "1c";
// These are fixed addresses and keys shared by the tests. WALLET is the account that the default
// registration answer returns.
const std::string WALLET = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const std::string SHARD_B = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const char* KEY_A = "0x4646464646464646464646464646464646464646464646464646464646464646";
const char* KEY_C = "0x0000000000000000000000000000000000000000000000000000000000000003";

// Each test starts its own server with start(). Calling start() again builds the new server, then
// destroys the old one and joins its thread.
class Service : public testing::Test {
protected:
    // The default script: every request succeeds with a plausible answer.
    static Answer defaultAnswer(const Recorded& r) {
        // Registration is answered only for a POST to the collection path. Paths ending in /cosign
        // or /recover both get SIG_B, and anything unmatched gets an empty object.
        if (r.path == "/v1/wallets" && r.method == "POST") {
            return {200, R"({"address":")" + WALLET + R"(","shardBAddress":")" + SHARD_B +
                             R"(","shardCAddress":"0x0000000000000000000000000000000000000c0c","apiKey":"key-1"})"};
        }
        if (r.path.ends_with("/cosign") || r.path.ends_with("/recover")) return {200, R"({"signatureB":")" + SIG_B + "\"}"};
        if (r.path.ends_with("/totp/setup")) return {200, R"({"secret":"S3CR3T","uri":"otpauth://totp/x","extra":1})"};
        if (r.path.ends_with("/totp/confirm")) return {200, R"({"ok":true})"};
        if (r.path == "/v1/bundler/userop") return {200, R"({"userOpHash":"0xabc"})"};
        return {200, "{}"};
    }

    RecordingServer::Script script_ = defaultAnswer;
    std::unique_ptr<RecordingServer> server_;
    net::HttpClient http_;

    void start(RecordingServer::Script script = defaultAnswer) { server_ = std::make_unique<RecordingServer>(std::move(script)); }
    std::string host() const { return "Host: " + server_->url().substr(7); }
    std::vector<Recorded> requests() const { return server_->requests(); }

    // Builds a wallet whose shard B is a RemoteCosigner at apiUrl. Callers pass the URL with or
    // without a trailing slash to check both forms.
    ThresholdWallet wallet(std::string apiUrl) {
        RemoteCosigner shardB(http_, SHARD_B, WALLET, apiUrl);
        ThresholdWalletFields fields{WALLET, LocalShardSigner::fromPrivateKey(KEY_A), shardB,
                                     "0x0000000000000000000000000000000000000c0c", "key-1", 0, apiUrl, ""};
        return ThresholdWallet(http_, std::move(fields));
    }
};

// Each service call must put an exact request line, header list and body on the wire. Host comes
// first and Content-Length last. Content-Type comes before Authorization, and the caller's other
// headers follow. A caller header named in lower case replaces the default one and is sent in
// canonical case.
TEST_F(Service, EachRequestPutsItsMethodPathHeadersAndBodyOnTheWire) {
    start();
    UserOperation op = fillUserOpDefaults({.sender = WALLET, .callData = "0x01"});
    // The signature is set to 130 bytes of 'e' so the submit body carries a non-default signature
    // through userOpToJson.
    op.signature = "0x" + std::string(260, 'e');
    const std::string opJson = net::dumpCompact(userOpToJson(op));
    struct Case {
        const char* name;
        std::function<void(ServiceClient&)> call;
        std::string method;
        std::string path;
        std::vector<std::string> headers;  // between Host and the transport's Content-Length
        std::string body;
    };
    // Every case runs once per base URL. Six calls per base means six recorded requests per loop.
    const std::vector<Case> cases = {
        {"register",
         [](ServiceClient& s) {
             net::Headers extra{{"X-Trace", "t1"}, {"content-type", "application/json; charset=utf-8"}};
             // The caller's content-type overrides the JSON default, and X-Trace, although given
             // first, is sent after it.
             run(s.registerWallet("0xA", "0xC", extra));
         },
         "POST", "/v1/wallets",
         {"Content-Type: application/json; charset=utf-8", "X-Trace: t1"},
         R"({"address":"0xA","shardAAddress":"0xA","shardCAddress":"0xC"})"},
        {"cosign",
         [](ServiceClient& s) {
             net::Headers extra{{"X-Extra", "1"}, {"authorization", "Token other"}};
             // The caller's authorization replaces the Bearer token built from the API key.
             run(s.cosign(WALLET, HASH, "key-1", extra));
         },
         "POST", "/v1/wallets/" + WALLET + "/cosign",
         {"Content-Type: application/json", "Authorization: Token other", "X-Extra: 1"},
         R"({"userOpHash":")" + HASH + "\"}"},
        {"totp setup", [](ServiceClient& s) { run(s.setupTotp(WALLET, "key-1")); }, "POST",
         "/v1/wallets/" + WALLET + "/totp/setup", {"Authorization: Bearer key-1"}, ""},
        {"totp confirm", [](ServiceClient& s) { run(s.confirmTotp(WALLET, "", "012345")); }, "POST",
         "/v1/wallets/" + WALLET + "/totp/confirm",
         {"Content-Type: application/json", "Authorization: Bearer "}, R"({"code":"012345"})"},
        {"recovery co-sign", [](ServiceClient& s) { run(s.recoverCosign(WALLET, "123456", HASH)); }, "POST",
         "/v1/wallets/" + WALLET + "/recover", {"Content-Type: application/json"},
         R"({"code":"123456","userOpHash":")" + HASH + "\"}"},
        {"submit", [&](ServiceClient& s) { run(s.submitUserOp(op, ENTRY_POINT_ADDRESS)); }, "POST", "/v1/bundler/userop",
         {"Content-Type: application/json"},
         R"({"userOp":)" + opJson + R"(,"entryPoint":")" + ENTRY_POINT_ADDRESS + "\"}"},
    };
    // The same path is expected with and without the trailing slash, so the client must not
    // produce a double slash.
    for (const std::string& base : std::vector<std::string>{server_->url(), server_->url() + "/"}) {
        ServiceClient service(http_, base);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + base);
            // Comparing counts before and after proves that each call sends exactly one request:
            // no retry and no extra round trip.
            std::size_t before = requests().size();
            c.call(service);
            auto seen = requests();
            ASSERT_EQ(seen.size(), before + 1);
            const Recorded& r = seen.back();
            EXPECT_EQ(r.method, c.method);
            EXPECT_EQ(r.path, c.path);
            std::vector<std::string> expected = {host()};
            expected.insert(expected.end(), c.headers.begin(), c.headers.end());
            expected.push_back("Content-Length: " + std::to_string(c.body.size()));
            EXPECT_EQ(r.headers, expected);
            EXPECT_EQ(r.body, c.body);
        }
    }
}

// The health ping is a GET to /health. The lookup is a GET with no body. Both carry only Host, and
// fields in the answer other than shardBAddress and apiKey are ignored.
TEST_F(Service, PingAndLookupUseTheBaseAsGivenAndCarryNoHeaders) {
    start([](const Recorded& r) -> Answer {
        if (r.path == "/v1/wallets/0xabc") return {200, R"({"shardBAddress":"0xB","apiKey":"k","other":1})"};
        return {200, "{}"};
    });
    run(healthPing(http_, server_->url()));
    WalletLookup found = run(lookupWallet(http_, "0xabc", server_->url()));
    EXPECT_TRUE(found.answered);
    EXPECT_EQ(found.shardBAddress, "0xB");
    EXPECT_EQ(found.apiKey, "k");
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/health");
    EXPECT_EQ(seen[0].headers, std::vector<std::string>{host()});
    EXPECT_EQ(seen[1].path, "/v1/wallets/0xabc");
    EXPECT_EQ(seen[1].headers, std::vector<std::string>{host()});
    EXPECT_EQ(seen[1].body, "");
}

// A fresh server for each answer. Only the 200 with an object counts as answered, and in every
// case the lookup returns the zero address and an empty key. In the {"apiKey":7} case the field is
// unusable, so the defaults stand.
TEST_F(Service, PingAndLookupNeverFail) {
    // Only a success with an object body counts as the service's answer, even one whose fields
    // are unusable: the caller then stores the defaults.
    const std::vector<std::pair<Answer, bool>> answers = {
        {{500, R"({"shardBAddress":"0xB","apiKey":"k"})"}, false},
        {{200, "not json"}, false},
        {{200, R"({"apiKey":7})"}, true},
        {{200, "[1]"}, false},
        {{200, "", Answer::Drop}, false}};
    for (const auto& [answer, answered] : answers) {
        start([answer](const Recorded&) { return answer; });
        EXPECT_NO_THROW(run(healthPing(http_, server_->url())));
        WalletLookup found = run(lookupWallet(http_, "0xabc", server_->url()));
        EXPECT_EQ(found.answered, answered) << answer.body;
        EXPECT_EQ(found.shardBAddress, "0x0000000000000000000000000000000000000000") << answer.body;
        EXPECT_EQ(found.apiKey, "") << answer.body;
    }
    // Destroying the server first means no earlier listener remains on a loopback port while the
    // refused case runs.
    server_.reset();
    std::string refusedUrl;
    {
        // A port that nobody listens on any more.
        asio::io_context io;
        // Binding to port 0 gets a free port, and the probe releases it at the end of the scope.
        // Nothing listens there afterwards, so connecting is expected to be refused.
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        refusedUrl = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    EXPECT_NO_THROW(run(healthPing(http_, refusedUrl)));
    EXPECT_EQ(run(lookupWallet(http_, "0xabc", refusedUrl)).apiKey, "");
}

// A refusal's message is a fixed prefix, the status in parentheses, and the whole body verbatim,
// including text after the JSON. Submit uses its own wording.
TEST_F(Service, RefusalsReadPrefixStatusAndWholeBody) {
    start([](const Recorded& r) -> Answer {
        if (r.path == "/v1/bundler/userop") return {500, "internal"};
        return {403, R"({"error":"denied"} Load)"};
    });
    ServiceClient service(http_, server_->url());
    UserOperation op = fillUserOpDefaults({.sender = WALLET, .callData = "0x"});
    EXPECT_EQ(errorOf([&] { run(service.submitUserOp(op, ENTRY_POINT_ADDRESS)); }),
              "Bundler rejected UserOp (500): internal");
    const std::string body = R"((403): {"error":"denied"} Load)";
    EXPECT_EQ(errorOf([&] { run(service.registerWallet("0xA", "0xC")); }), "Failed to register wallet " + body);
    EXPECT_EQ(errorOf([&] { run(service.cosign(WALLET, HASH, "k")); }), "Co-signer failed " + body);
    EXPECT_EQ(errorOf([&] { run(service.setupTotp(WALLET, "k")); }), "Failed to setup TOTP " + body);
    EXPECT_EQ(errorOf([&] { run(service.confirmTotp(WALLET, "k", "1")); }), "Failed to confirm TOTP code " + body);
    EXPECT_EQ(errorOf([&] { run(service.recoverCosign(WALLET, "1", HASH)); }), "Recovery co-signing failed " + body);
    // Besides the message, the thrown type is ServiceError, and it exposes the numeric status.
    try {
        run(service.cosign(WALLET, HASH, "k"));
        ADD_FAILURE() << "no refusal";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.status(), 403);
    }
    // Six errorOf calls plus the one in the try block make seven. Each refusal was sent exactly
    // once.
    EXPECT_EQ(requests().size(), 7u);  // nothing retried
}

TEST_F(Service, SuccessAnswersAreReadAsTheyCome) {
    // confirmTotp's answer changes between calls, so the body lives in Scripted rather than in the
    // lambda's own copy.
    Scripted<std::string> confirm(R"({"ok":false})");
    start([confirm](const Recorded& r) -> Answer {
        if (r.path.ends_with("/totp/confirm")) return {200, confirm.get()};
        if (r.path.ends_with("/cosign")) return {201, R"({"signatureB":5})"};
        if (r.path.ends_with("/recover")) return {200, "not json"};
        return defaultAnswer(r);
    });
    ServiceClient service(http_, server_->url());
    // ok false, ok true and a missing ok read as false, true and false respectively.
    EXPECT_FALSE(run(service.confirmTotp(WALLET, "k", "1")));
    confirm.set(R"({"ok":true})");
    EXPECT_TRUE(run(service.confirmTotp(WALLET, "k", "1")));
    confirm.set(R"({})");
    EXPECT_FALSE(run(service.confirmTotp(WALLET, "k", "1")));
    // A 201 counts as success. A numeric signatureB yields an empty string instead of an error.
    EXPECT_EQ(run(service.cosign(WALLET, HASH, "k")), "");
    // The parser's own message is captured so that the recover case can be compared without
    // writing the message into the test.
    std::string parserError;
    try {
        (void)net::parseJson("not json");
    } catch (const std::exception& e) {
        parserError = e.what();
    }
    EXPECT_EQ(errorOf([&] { run(service.recoverCosign(WALLET, "1", HASH)); }), parserError);
    // The setup answer is returned whole, including fields beyond secret and uri.
    net::Json totp = run(service.setupTotp(WALLET, "k"));
    EXPECT_EQ(net::dumpCompact(totp), R"({"secret":"S3CR3T","uri":"otpauth://totp/x","extra":1})");
    // The free submit function is given an empty entry point. The body is then expected to carry
    // ENTRY_POINT_ADDRESS.
    net::Json submitted = run(submitUserOp(http_, {fillUserOpDefaults({.sender = WALLET, .callData = "0x"}), "", server_->url() + "/"}));
    EXPECT_EQ(submitted["userOpHash"], "0xabc");
    auto seen = requests();
    EXPECT_EQ(seen.back().path, "/v1/bundler/userop");
    EXPECT_NE(seen.back().body.find(std::string("\"entryPoint\":\"") + ENTRY_POINT_ADDRESS + "\""), std::string::npos);
}

// Both failure modes, a connection that closes with no response and a connection refused, surface
// with the "Load failed" prefix.
TEST_F(Service, NoAnswerAtAllFailsWithLoadFailed) {
    start([](const Recorded&) { return Answer{200, "", Answer::Drop}; });
    ServiceClient dropped(http_, server_->url());
    std::string text = errorOf([&] { run(dropped.cosign(WALLET, HASH, "k")); });
    EXPECT_EQ(text.rfind("Load failed", 0), 0u) << text;

    std::string refusedUrl;
    {
        asio::io_context io;
        // Same free-port probe as above. The port is closed again by the end of the scope.
        tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        refusedUrl = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }
    ServiceClient refused(http_, refusedUrl);
    text = errorOf([&] { run(refused.registerWallet("0xA", "0xC")); });
    EXPECT_EQ(text.rfind("Load failed", 0), 0u) << text;
}

// Four hostile bodies fail quickly with short messages. An invalid byte is replaced, deep nesting
// is stopped at a depth limit, 20 << 20 bytes (20971520) exceeds the 1048576-byte cap, and 5000
// characters of error text are cut to 300 followed by a marker. A silent server fails by timeout.
TEST_F(Service, HostileAnswersFailBrieflyAndInTime) {
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    start([deep](const Recorded& r) -> Answer {
        if (r.path == "/v1/wallets") return {500, "\xC3"};                       // not UTF-8
        if (r.path.ends_with("/cosign")) return {200, deep};                      // nested too deep
        if (r.path.ends_with("/recover")) return {200, std::string(20 << 20, ' ')};  // over the cap
        if (r.path.ends_with("/totp/setup")) return {502, std::string(5000, 'e')};
        return {200, "", Answer::Hang};                                            // never answers
    });
    ServiceClient service(http_, server_->url());
    std::string text = errorOf([&] { run(service.registerWallet("0xA", "0xC")); });
    // The lone invalid byte is not passed through. The expected text holds a three-byte sequence
    // in its place.
    EXPECT_EQ(text, "Failed to register wallet (500): \xEF\xBF\xBD");
    EXPECT_EQ(errorOf([&] { run(service.cosign(WALLET, HASH, "k")); }),
              "[json.exception.parse_error.101] parse error: JSON nested deeper than 64 levels");
    EXPECT_EQ(errorOf([&] { run(service.recoverCosign(WALLET, "1", HASH)); }), "Response body exceeds 1048576 bytes");
    EXPECT_EQ(errorOf([&] { run(service.setupTotp(WALLET, "k")); }),
              "Failed to setup TOTP (502): " + std::string(300, 'e') + "\xE2\x80\xA6");
    // A service that takes the request and never answers fails like one that is down.
    ServiceClient impatient(http_, server_->url(), ServiceLimits{std::chrono::milliseconds(300)});
    text = errorOf([&] { run(impatient.confirmTotp(WALLET, "k", "123456")); });
    EXPECT_EQ(text.rfind("Load failed: ", 0), 0u) << text;
    // The lookup with the same short limit reports no answer instead of throwing.
    WalletLookup lookup = run(lookupWallet(http_, WALLET, server_->url(), ServiceLimits{std::chrono::milliseconds(300)}));
    EXPECT_FALSE(lookup.answered);
    EXPECT_EQ(ServiceLimits().timeout, std::chrono::milliseconds(config::SERVICE_TIMEOUT_MS));
}

// The server holds the request without answering. A second thread waits until the request is
// recorded, which happens before the hang, and then shuts the HTTP client down. The pending submit
// must then complete with a "Load failed" error.
TEST_F(Service, ShutdownEndsARequestThatIsNeverAnswered) {
    start([](const Recorded&) { return Answer{200, "", Answer::Hang}; });
    ServiceClient service(http_, server_->url());
    asio::io_context io;
    std::optional<std::string> outcome;
    asio::co_spawn(io, service.submitUserOp(fillUserOpDefaults({.sender = WALLET, .callData = "0x"}), ENTRY_POINT_ADDRESS),
                   [&](std::exception_ptr e, net::Json) {
                       try {
                           if (e) std::rethrow_exception(e);
                           outcome = "answered";
                       } catch (const std::exception& ex) {
                           outcome = ex.what();
                       }
                   });
    // Once the server holds the request, shut the client down from another thread.
    std::thread stopper([&] {
        while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Called from a thread other than the one running io, so shutdown has to reach an
        // operation that is in flight.
        http_.shutdown();
    });
    io.run_for(std::chrono::seconds(20));  // a generous bound, not a timing claim
    stopper.join();
    // If nothing completed within the bound, outcome stays empty and the assertion stops the test.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->rfind("Load failed", 0), 0u) << *outcome;
}

// create sends one registration whose body names shard A's address in both address fields, along
// with a fresh shard C address. The server echoes back whatever shard C address it received. The
// trailing slash given in apiUrl is dropped from the stored URL.
TEST_F(Service, CreateRegistersShardATwiceAndReturnsTheRegisteredShardC) {
    Scripted<std::string> registration("");
    start([registration](const Recorded& r) -> Answer {
        if (r.path == "/v1/wallets") {
            auto body = net::parseJson(r.body);
            return {200, R"({"address":")" + WALLET + R"(","shardBAddress":")" + SHARD_B + R"(","shardCAddress":")" +
                             body["shardCAddress"].get<std::string>() + R"(","apiKey":"key-9")" + registration.get() + "}"};
        }
        return defaultAnswer(r);
    });
    CreatedWallet created = run(ThresholdWallet::create(http_, {.apiUrl = server_->url() + "/"}));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    auto body = net::parseJson(seen[0].body);
    const ThresholdWallet& w = created.wallet;
    EXPECT_EQ(body["address"], w.shardA().address());
    EXPECT_EQ(body["shardAAddress"], w.shardA().address());
    EXPECT_EQ(body["shardCAddress"], created.shardC.address());
    EXPECT_EQ(created.shardC.role(), "recovery");
    EXPECT_EQ(w.shardA().role(), "device");
    EXPECT_NE(created.shardC.privateKey(), w.shardA().privateKey());
    EXPECT_EQ(w.shardCAddress(), created.shardC.address());
    EXPECT_EQ(w.address(), WALLET);
    EXPECT_EQ(w.apiKey(), "key-9");
    EXPECT_EQ(w.chainId(), CHAIN_ID);
    EXPECT_EQ(w.apiUrl(), server_->url());
    EXPECT_EQ(w.entryPointAddress(), ENTRY_POINT_ADDRESS);
    EXPECT_EQ(w.shardB().address(), SHARD_B);
    EXPECT_EQ(w.shardB().walletAddress(), WALLET);
    EXPECT_EQ(w.shardB().apiUrl(), server_->url());

    // Only an answer for this chain, or one that names none, makes a wallet.
    for (const char* extra : {R"(,"chainId":4663)", R"(,"chainId":null)"}) {
        registration.set(extra);
        EXPECT_EQ(run(ThresholdWallet::create(http_, {.apiUrl = server_->url()})).wallet.chainId(), CHAIN_ID) << extra;
    }
    const std::string other = "The service registered the wallet on chain ";
    // Other numbers are named in the error. Zero, a string and a negative number all read as "0 or
    // unreadable".
    for (const auto& [extra, expected] : std::vector<std::pair<std::string, std::string>>{
             {R"(,"chainId":1)", other + "1, not Robinhood Chain (4663)."},
             {R"(,"chainId":0)", other + "0 or unreadable, not Robinhood Chain (4663)."},
             {R"(,"chainId":"4663")", other + "0 or unreadable, not Robinhood Chain (4663)."},
             {R"(,"chainId":-4663)", other + "0 or unreadable, not Robinhood Chain (4663)."}}) {
        registration.set(extra);
        EXPECT_EQ(errorOf([&] { run(ThresholdWallet::create(http_, {.apiUrl = server_->url()})); }), expected) << extra;
    }
}

TEST_F(Service, CreateRefusesAnAnswerWithoutUsableAddresses) {
    // The pair holds the account address and Shard B's address to answer with, starting empty.
    Scripted<std::pair<std::string, std::string>> addresses({});  // the account's, Shard B's
    start([addresses](const Recorded& r) -> Answer {
        if (r.path != "/v1/wallets") return defaultAnswer(r);
        const auto [account, shardB] = addresses.get();
        return {200, R"({"address":")" + account + R"(","shardBAddress":")" + shardB +
                         R"(","shardCAddress":"0x0000000000000000000000000000000000000c0c","apiKey":"k"})"};
    });
    // 40 zero hex digits form the zero address, which is refused like a malformed one.
    const std::string zero = "0x" + std::string(40, '0');
    struct Case {
        std::string account;
        std::string shardB;
        std::string error;
    };
    // The bad inputs are empty, zero, one hex digit short (WALLET.substr(0, 41) keeps "0x" and 39
    // digits), a non-hex last character, and a zero or too-short Shard B address.
    for (const Case& c : std::vector<Case>{
             {"", SHARD_B, "The service answered an account address that is not valid."},
             {zero, SHARD_B, "The service answered an account address that is not valid."},
             {WALLET.substr(0, 41), SHARD_B, "The service answered an account address that is not valid."},
             {WALLET.substr(0, 41) + "g", SHARD_B, "The service answered an account address that is not valid."},
             {WALLET, zero, "The service answered a Shard B address that is not valid."},
             {WALLET, "0x12", "The service answered a Shard B address that is not valid."}}) {
        addresses.set({c.account, c.shardB});
        EXPECT_EQ(errorOf([&] { run(ThresholdWallet::create(http_, {.apiUrl = server_->url()})); }), c.error)
            << c.account << " " << c.shardB;
    }
}

// An existing shard A is used as given, and the given shard C address is the one sent. Cosigner
// headers go on the registration request. A custom signer replaces the remote shard B, so signing
// sends nothing.
TEST_F(Service, CreateHonoursItsOptions) {
    start();
    auto shardA = LocalShardSigner::fromPrivateKey(KEY_A);
    int customCalls = 0;
    CreateOptions options;
    options.apiUrl = server_->url();
    options.existingShardA = shardA;
    options.existingShardCAddress = "0x000000000000000000000000000000000000cccc";
    options.cosignerHeaders = {{"X-Tenant", "t"}};
    options.customSigner = [&customCalls](std::string hash, std::string apiKey) -> asio::awaitable<std::string> {
        ++customCalls;
        EXPECT_EQ(hash, HASH);
        EXPECT_EQ(apiKey, "key-1");
        co_return "0x" + std::string(130, 'c');
    };
    CreatedWallet created = run(ThresholdWallet::create(http_, options));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"address":")" + shardA.address() + R"(","shardAAddress":")" + shardA.address() +
                                R"(","shardCAddress":"0x000000000000000000000000000000000000cccc"})");
    // The index is 2 because Host and Content-Type come first.
    EXPECT_EQ(seen[0].headers[2], "X-Tenant: t");
    EXPECT_EQ(created.wallet.shardA().address(), shardA.address());
    // The returned shard C is a newly made key, not the address passed in.
    EXPECT_NE(created.shardC.address(), "0x000000000000000000000000000000000000cccc");
    std::string combined = run(created.wallet.signUserOp(HASH));
    // The combined signature is shard A's 65 bytes followed by the custom signer's, under a single
    // 0x.
    EXPECT_EQ(combined, "0x" + shardA.signHashNow(HASH).substr(2) + std::string(130, 'c'));
    EXPECT_EQ(customCalls, 1);
    EXPECT_EQ(requests().size(), 1u);  // the custom signer sent nothing

    // A second start() replaces the server, and a refused registration carries the status and body
    // through.
    start([](const Recorded&) { return Answer{409, "exists"}; });
    EXPECT_EQ(errorOf([&] { run(ThresholdWallet::create(http_, {.apiUrl = server_->url()})); }),
              "Failed to register wallet (409): exists");
}

TEST_F(Service, SignUserOpPutsShardAFirstAndFailsWithTheFirstFailure) {
    // The server's thread may still be answering the last request (sent beside a local
    // signature that fails at once) when this test ends.
    Scripted<Answer> cosign(Answer{200, R"({"signatureB":")" + SIG_B + "\"}"});
    start([cosign](const Recorded&) { return cosign.get(); });
    ThresholdWallet w = wallet(server_->url());
    std::string combined = run(w.signUserOp(HASH));
    // Shard A's signature comes first and shard B's second, each without its own 0x.
    EXPECT_EQ(combined, "0x" + w.shardA().signHashNow(HASH).substr(2) + SIG_B.substr(2));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/wallets/" + WALLET + "/cosign");
    // Index 2, after Host and Content-Type. The wallet's API key becomes the Bearer token.
    EXPECT_EQ(seen[0].headers[2], "Authorization: Bearer key-1");

    cosign.set(Answer{403, "denied"});
    // A refusal from shard B is reported as the co-sign error itself.
    EXPECT_EQ(errorOf([&] { run(w.signUserOp(HASH)); }), "Co-signer failed (403): denied");
    cosign.set(Answer{200, "{}"});
    // An empty object gives no signatureB, so the combine step's length check fails instead.
    EXPECT_EQ(errorOf([&] { run(w.signUserOp(HASH)); }), "Both signatures must be exactly 65 bytes (130 hex chars)");
    // A hash that is not 32 bytes is rejected with the signer's message.
    EXPECT_EQ(errorOf([&] { run(w.signUserOp("0x1234")); }), "Invalid hash: must be 0x-prefixed 32-byte hex");
}

TEST_F(Service, PositionalCosignerWithoutWalletSignsForTheZeroAddress) {
    start();
    // With an empty wallet address the cosigner uses the zero address. Given the URL plus "//", it
    // reports the URL plus a single "/".
    RemoteCosigner positional(http_, SHARD_B, "", server_->url() + "//");
    EXPECT_EQ(positional.role(), "cosigner");
    EXPECT_EQ(positional.walletAddress(), "0x0000000000000000000000000000000000000000");
    EXPECT_EQ(positional.apiUrl(), server_->url() + "/");
    RemoteCosigner plain(http_, SHARD_B, "", server_->url());
    EXPECT_EQ(run(plain.signHash(HASH, "k")), SIG_B);
    EXPECT_EQ(requests().back().path, "/v1/wallets/0x0000000000000000000000000000000000000000/cosign");
    // Built from settings without a URL, the cosigner falls back to config::SERVICE_BASE_URL and
    // carries no headers.
    RemoteCosigner settings(http_, RemoteCosignerSettings{.address = SHARD_B, .walletAddress = WALLET});
    EXPECT_EQ(settings.apiUrl(), config::SERVICE_BASE_URL);
    EXPECT_TRUE(settings.headers().empty());
}

TEST_F(Service, SendAssetSignsTheBuiltOperationAndSubmitsIt) {
    start();
    ThresholdWallet w = wallet(server_->url() + "/");
    // Nonce and fee are given here. The second build below shows the defaults used when they are
    // absent.
    TransferRequest request{.asset = "ETH", .to = SHARD_B, .amount = eth::BigInt(5), .nonce = eth::BigInt(7),
                            .maxFeePerGas = eth::BigInt(3000000000)};
    UserOperation built = w.buildTransferUserOp(request);
    EXPECT_EQ(built.sender, WALLET);
    EXPECT_EQ(built.nonce, 7);
    EXPECT_EQ(built.maxFeePerGas, 3000000000);
    // The gas limit is fixed at 100000, and initCode and paymasterAndData are empty.
    EXPECT_EQ(built.callGasLimit, 100000);
    EXPECT_EQ(built.initCode, "0x");
    EXPECT_EQ(built.paymasterAndData, "0x");
    EXPECT_EQ(built.callData, encodeTransferCall("ETH", SHARD_B, 5));
    UserOperation plain = w.buildTransferUserOp({.asset = "USDG", .to = SHARD_B, .amount = eth::BigInt(5)});
    EXPECT_EQ(plain.nonce, 0);
    EXPECT_EQ(plain.maxFeePerGas, 1000000000);

    // sendAsset co-signs the hash of the built operation and then submits it with the combined
    // signature, which makes two requests in that order.
    net::Json answer = run(w.sendAsset(request));
    EXPECT_EQ(answer["userOpHash"], "0xabc");
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    const std::string hash = getUserOpHash(built);
    EXPECT_EQ(seen[0].body, R"({"userOpHash":")" + hash + "\"}");
    // Rebuilds the expected submit body from the same operation, with shard A's signature followed
    // by SIG_B.
    built.signature = "0x" + w.shardA().signHashNow(hash).substr(2) + SIG_B.substr(2);
    net::Json expected = net::Json::object();
    expected["userOp"] = userOpToJson(built);
    expected["entryPoint"] = ENTRY_POINT_ADDRESS;
    EXPECT_EQ(seen[1].path, "/v1/bundler/userop");
    EXPECT_EQ(seen[1].body, net::dumpCompact(expected));

    // A bad recipient fails before anything is sent.
    request.to = "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED";
    // This all-upper-case recipient is rejected while the operation is being built, and the
    // unchanged count shows nothing was sent.
    EXPECT_EQ(errorOf([&] { run(w.sendAsset(request)); }), eth::INVALID_ADDRESS_MESSAGE);
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Service, TotpOperationsUseTheWalletAndItsKey) {
    start();
    ThresholdWallet w = wallet(server_->url());
    net::Json setup = run(w.setupTotpRecovery());
    EXPECT_EQ(setup["secret"], "S3CR3T");
    EXPECT_EQ(setup["uri"], "otpauth://totp/x");
    EXPECT_TRUE(run(w.confirmTotpRecovery("000111")));
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/v1/wallets/" + WALLET + "/totp/setup");
    // Index 1 here because setup sends no body and therefore no Content-Type.
    EXPECT_EQ(seen[0].headers[1], "Authorization: Bearer key-1");
    EXPECT_EQ(seen[1].body, R"({"code":"000111"})");
}

TEST_F(Service, RecoverWalletSignsWithShardCFirstThenAsksThenSubmits) {
    // Lets the test switch the recover endpoint between success and refusal after the server has
    // started.
    Scripted<int> recoverStatus(200);
    start([recoverStatus](const Recorded& r) -> Answer {
        const int status = recoverStatus.get();
        if (r.path.ends_with("/recover") && status != 200) return {status, "bad code"};
        return defaultAnswer(r);
    });
    const std::string lowerWallet = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
    const std::string newShardA = LocalShardSigner::fromPrivateKey(KEY_A).address();
    // Builds a fresh RecoveryRequest for each call. The lower-case wallet address is used verbatim
    // in the path and as the sender.
    auto request = [&] {
        return RecoveryRequest{.walletAddress = lowerWallet, .shardC = LocalShardSigner::fromPrivateKey(KEY_C, "recovery"),
                               .totpCode = "654321", .newShardAAddress = newShardA, .apiUrl = server_->url() + "/"};
    };

    net::Json answer = run(ThresholdWallet::recoverWallet(http_, request()));
    EXPECT_EQ(answer["userOpHash"], "0xabc");
    auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    // The expected operation has default fields, a call that rotates shard A to the new address,
    // and the hash computed over it.
    UserOperation op = fillUserOpDefaults({.sender = lowerWallet, .callData = encodeRotateShardACall(newShardA)});
    const std::string hash = getUserOpHash(op);
    EXPECT_EQ(seen[0].path, "/v1/wallets/" + lowerWallet + "/recover");
    EXPECT_EQ(seen[0].body, R"({"code":"654321","userOpHash":")" + hash + "\"}");
    auto submitted = net::parseJson(seen[1].body);
    EXPECT_EQ(submitted["userOp"]["sender"], lowerWallet);
    EXPECT_EQ(submitted["userOp"]["nonce"], "0x0");
    // Shard C's signature goes first and shard B's second, so shard C takes the place shard A
    // holds in normal signing.
    EXPECT_EQ(submitted["userOp"]["signature"],
              "0x" + LocalShardSigner::fromPrivateKey(KEY_C).signHashNow(hash).substr(2) + SIG_B.substr(2));
    EXPECT_EQ(submitted["entryPoint"], ENTRY_POINT_ADDRESS);

    recoverStatus.set(401);
    EXPECT_EQ(errorOf([&] { run(ThresholdWallet::recoverWallet(http_, request())); }),
              "Recovery co-signing failed (401): bad code");
    // The refused co-sign added one request, and no submit followed it.
    EXPECT_EQ(requests().size(), 3u);  // the refused co-sign, and no submit

    RecoveryRequest bad = request();
    bad.newShardAAddress = "0x123";
    // A malformed new shard A address fails before any request, so the count stays at 3.
    EXPECT_EQ(errorOf([&] { run(ThresholdWallet::recoverWallet(http_, bad)); }), eth::INVALID_ADDRESS_MESSAGE);
    EXPECT_EQ(requests().size(), 3u);

    // A nonce, chain id and entry point of the caller's enter the hash.
    recoverStatus.set(200);
    RecoveryRequest custom = request();
    custom.nonce = eth::BigInt(4);
    custom.chainId = 1;
    custom.entryPointAddress = SHARD_B;
    run(ThresholdWallet::recoverWallet(http_, custom));
    UserOperation customOp = op;
    customOp.nonce = 4;
    seen = requests();
    // Indexes 0 and 1 are the first recovery and 2 the refused one, so 3 and 4 are this run's
    // co-sign and submit. The caller's nonce, chain and entry point all change the hash.
    EXPECT_EQ(net::parseJson(seen[3].body)["userOpHash"], getUserOpHash(customOp, SHARD_B, 1));
    EXPECT_EQ(net::parseJson(seen[4].body)["entryPoint"], SHARD_B);
}

}  // namespace
}  // namespace quorvant::wallet
