#include "chain/rpc.hpp"
#include "chain/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorvant;
using namespace quorvant::chain;
using chain::testing::ScriptedRpcServer;
using chain::testing::drive;
using net::Json;

namespace {

class Rpc : public ::testing::Test {
protected:
    asio::io_context ctx;
    net::ManualClock clock;
    ScriptedRpcServer server{&clock};
    net::HttpClient http;  // after the server: it closes its connections first
    RpcIdCounter ids;

    // Every transport built here shares the fixture's id counter, so ids keep rising across
    // transports within one test.
    RpcTransport transport(RpcOptions options = {}) { return RpcTransport(http, clock, ids, server.url(), options); }

    // These are the arrival times of the recorded calls. With retries they read 0, 150, 450 and
    // 1050, the running sum of the 150, 300 and 600 ms pauses.
    std::vector<std::int64_t> times() {
        std::vector<std::int64_t> out;
        for (const auto& c : server.calls()) out.push_back(c.at);
        return out;
    }

    // The error of a request that must fail.
    RpcError failure(RpcTransport& rpc, const std::string& method = "eth_blockNumber", bool retry = true) {
        try {
            drive(ctx, clock, rpc.request(method, std::nullopt, retry));
        } catch (const RpcError& e) {
            return e;
        }
        // ADD_FAILURE is non-fatal, so a value must still be returned for the caller's checks to
        // run.
        ADD_FAILURE() << "request succeeded";
        return RpcError(RpcFailure::Http, "", std::nullopt, std::nullopt, "");
    }
};

// The expected bodies fix the key order jsonrpc, id, method, params. They also show params left
// out when absent, and ids 0, 1 and 2 running across both transports.
TEST_F(Rpc, WritesOneOrderedRequestPerAttemptWithIdsSharedAcrossTransports) {
    server.result("eth_chainId", "0x1237");
    server.result("eth_getBalance", "0x10");
    auto first = transport();
    auto second = transport();
    EXPECT_EQ(drive(ctx, clock, first.request("eth_chainId")), "0x1237");
    Json params = Json::array({"0xAbC", "latest"});
    EXPECT_EQ(drive(ctx, clock, second.request("eth_getBalance", params)), "0x10");
    EXPECT_EQ(drive(ctx, clock, first.request("eth_chainId")), "0x1237");

    auto calls = server.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].body, R"({"jsonrpc":"2.0","id":0,"method":"eth_chainId"})");
    EXPECT_EQ(calls[1].body, R"({"jsonrpc":"2.0","id":1,"method":"eth_getBalance","params":["0xAbC","latest"]})");
    EXPECT_EQ(calls[2].body, R"({"jsonrpc":"2.0","id":2,"method":"eth_chainId"})");
    EXPECT_EQ(calls[0].contentType, "application/json");
}

TEST_F(Rpc, RepeatsOnlyRetryableFailuresOnTheFixedSchedule) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool repeated;
        RpcFailure kind;
        std::optional<std::int64_t> code;
    };
    auto rpcError = [](std::int64_t code) {
        return R"({"jsonrpc":"2.0","id":0,"error":{"code":)" + std::to_string(code) + R"(,"message":"m"}})";
    };
    // The status alone does not decide. A 500 carrying code -32000 fails as Rpc and is not
    // repeated, while a 400 carrying -32603 is repeated. A body that is not JSON and an error
    // without a code are both repeated.
    std::vector<Case> cases = {
        {"rpc -1", 200, rpcError(-1), true, RpcFailure::Rpc, -1},
        {"rpc -32005", 200, rpcError(-32005), true, RpcFailure::Rpc, -32005},
        {"rpc -32603", 200, rpcError(-32603), true, RpcFailure::Rpc, -32603},
        {"rpc 429", 200, rpcError(429), true, RpcFailure::Rpc, 429},
        {"rpc -32000", 200, rpcError(-32000), false, RpcFailure::Rpc, -32000},
        {"rpc 3", 200, rpcError(3), false, RpcFailure::Rpc, 3},
        {"rpc -32601", 200, rpcError(-32601), false, RpcFailure::Rpc, -32601},
        {"http 400", 400, "bad", false, RpcFailure::Http, std::nullopt},
        {"http 404", 404, "", false, RpcFailure::Http, std::nullopt},
        {"http 403", 403, "", true, RpcFailure::Http, std::nullopt},
        {"http 408", 408, "", true, RpcFailure::Http, std::nullopt},
        {"http 413", 413, "", true, RpcFailure::Http, std::nullopt},
        {"http 429", 429, "", true, RpcFailure::Http, std::nullopt},
        {"http 500", 500, "", true, RpcFailure::Http, std::nullopt},
        {"http 502", 502, "", true, RpcFailure::Http, std::nullopt},
        {"http 503", 503, "", true, RpcFailure::Http, std::nullopt},
        {"http 504", 504, "", true, RpcFailure::Http, std::nullopt},
        {"http 500 carrying -32000", 500, rpcError(-32000), false, RpcFailure::Rpc, -32000},
        {"http 400 carrying -32603", 400, rpcError(-32603), true, RpcFailure::Rpc, -32603},
        {"success that is not JSON", 200, "<html>", true, RpcFailure::Http, std::nullopt},
        {"error without a code", 200, R"({"jsonrpc":"2.0","id":0,"error":{"message":"odd"}})", true, RpcFailure::Rpc,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the calls and resetting the clock make each case's times start at 0, and the
        // method's handler is replaced for every case.
        server.clearCalls();
        clock.set(0);
        server.on("eth_blockNumber", [&c](const Json&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        auto rpc = transport();
        auto error = failure(rpc);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.code(), c.code);
        if (c.repeated) {
            EXPECT_EQ(times(), (std::vector<std::int64_t>{0, 150, 450, 1050}));
        } else {
            EXPECT_EQ(times(), (std::vector<std::int64_t>{0}));
        }
    }
}

// Two 503 answers come first, then a result. The third attempt, at 450 ms, succeeds and no fourth
// is made.
TEST_F(Rpc, ASuccessAfterFailedAttemptsIsReturned) {
    int attempt = 0;
    server.on("eth_blockNumber", [&attempt](const Json& request, httplib::Response& res) {
        if (++attempt < 3) {
            res.status = 503;
            return;
        }
        res.set_content(ScriptedRpcServer::reply(request, "0x2a"), "application/json");
    });
    auto rpc = transport();
    EXPECT_EQ(drive(ctx, clock, rpc.request("eth_blockNumber")), "0x2a");
    EXPECT_EQ(times(), (std::vector<std::int64_t>{0, 150, 450}));
}

// A header of 2 gives 2000 ms pauses, and 999999999 is cut to 30 s. A header without digits falls
// back to the backoff. A date has digits but no leading number, so every pause is zero and all
// four attempts arrive at 0.
TEST_F(Rpc, RetryAfterSecondsReplaceThePause) {
    struct Case {
        std::string header;
        std::vector<std::int64_t> times;
    } cases[] = {
        {"2", {0, 2000, 4000, 6000}},
        {"999999999", {0, 30000, 60000, 90000}},      // at most 30 s
        {"soon", {0, 150, 450, 1050}},                  // no digit: the usual schedule
        {"Wed, 21 Oct 2015 07:28:00 GMT", {0, 0, 0, 0}},  // digits, but no leading number: no pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        server.clearCalls();
        clock.set(0);
        server.on("eth_blockNumber", [&c](const Json&, httplib::Response& res) {
            res.status = 429;
            res.set_header("Retry-After", c.header);
        });
        auto rpc = transport();
        auto error = failure(rpc);
        EXPECT_EQ(error.status(), 429);
        EXPECT_EQ(times(), c.times);
    }
}

TEST_F(Rpc, OversizedAnswersAreRefusedAndRepeated) {
    // An answer of exactly the limit is read; one byte more, declared or streamed, is not.
    std::string exact = R"({"jsonrpc":"2.0","id":0,"result":"0x1"})";
    // Padding with spaces keeps the answer valid JSON while making it exactly RPC_MAX_BODY_BYTES
    // long.
    exact.append(RPC_MAX_BODY_BYTES - exact.size(), ' ');
    server.on("eth_blockNumber", [&exact](const Json&, httplib::Response& res) { res.set_content(exact, "application/json"); });
    auto rpc = transport();
    EXPECT_EQ(drive(ctx, clock, rpc.request("eth_blockNumber")), "0x1");

    // The limit holds both when the size is declared up front and when the body is streamed in 64
    // KiB pieces. Either way the transport's detail is reported with no status, and the attempt is
    // repeated.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "received" : "declared");
        server.clearCalls();
        clock.set(0);
        server.on("eth_blockNumber", [chunked](const Json&, httplib::Response& res) {
            std::size_t total = RPC_MAX_BODY_BYTES + 1;
            if (!chunked) {
                res.set_content(std::string(total, ' '), "application/json");
                return;
            }
            res.set_chunked_content_provider("application/json", [total](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                std::string piece(std::min<std::size_t>(65536, total - offset), ' ');
                sink.write(piece.data(), piece.size());
                return true;
            });
        });
        auto error = failure(rpc);
        EXPECT_EQ(error.kind(), RpcFailure::Http);
        EXPECT_EQ(error.status(), std::nullopt);
        EXPECT_EQ(error.details(), "Response body exceeds 10485760 bytes");
        EXPECT_EQ(times(), (std::vector<std::int64_t>{0, 150, 450, 1050}));
    }
}

// One transport sends both requests, so the second carries id 1. The JSON-RPC failure has no
// Status line because it came with HTTP 200. Both the 400 and code 3 are non-retryable, so each
// request makes a single attempt.
TEST_F(Rpc, ErrorTextsNameTheFailureTheRequestAndTheDetails) {
    server.on("eth_getBalance", [](const Json&, httplib::Response& res) {
        res.status = 400;
        res.set_content("bad request body", "text/plain");
    });
    server.on("eth_call", [](const Json& request, httplib::Response& res) {
        res.set_content(ScriptedRpcServer::error(request, 3, "execution reverted: no"), "application/json");
    });
    auto rpc = transport();
    auto http = failure(rpc, "eth_getBalance");
    EXPECT_EQ(std::string(http.what()), "HTTP request failed.\n\nStatus: 400\nURL: " + server.url() +
                                            "\nRequest body: {\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"eth_getBalance\"}"
                                            "\n\nDetails: bad request body");
    auto reverted = failure(rpc, "eth_call");
    EXPECT_EQ(std::string(reverted.what()), "RPC Request failed.\n\nURL: " + server.url() +
                                                "\nRequest body: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"eth_call\"}"
                                                "\n\nDetails: execution reverted: no");
    EXPECT_EQ(reverted.code(), 3);
}

TEST_F(Rpc, NoAnswerIsRepeatedAndReportsLoadFailed) {
    chain::testing::SilentEndpoint silent;
    unsigned short closedPort;
    {
        asio::io_context io;
        // Binding port 0 gets a free port from the system. Closing the acceptor at the end of this
        // scope leaves nothing listening there, so the connection is refused.
        asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        closedPort = probe.local_endpoint().port();
    }
    std::string closedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
    RpcTransport refused(http, clock, ids, closedUrl);
    clock.set(0);
    auto error = failure(refused);
    EXPECT_EQ(clock.now(), 1050);  // three pauses: 150 + 300 + 600
    std::string text = error.what();
    EXPECT_TRUE(text.starts_with("HTTP request failed.\n\nURL: " + closedUrl + "\nRequest body: ")) << text;
    EXPECT_NE(text.find("\n\nDetails: Load failed: "), std::string::npos) << text;

    // Four abandoned attempts end with the time-out error (a short attempt limit stands in for
    // the 10 s one).
    EXPECT_EQ(RPC_ATTEMPT_TIMEOUT_MS, 10000);
    EXPECT_EQ(RpcOptions().attemptTimeoutMs, 10000);
    EXPECT_EQ(RpcOptions().retryCount, 3);
    // The 100 ms limit makes each of the four attempts time out, yet the virtual clock still ends
    // at 1050, the pauses alone.
    RpcTransport slow(http, clock, ids, silent.url(), RpcOptions{100, RPC_RETRY_COUNT});
    clock.set(0);
    auto timeout = failure(slow);
    EXPECT_EQ(timeout.kind(), RpcFailure::Timeout);
    EXPECT_EQ(clock.now(), 1050);
    text = timeout.what();
    EXPECT_TRUE(text.starts_with("The request took too long to respond.\n\nURL: " + silent.url())) << text;
    EXPECT_NE(text.find("\n\nDetails: Load failed: "), std::string::npos) << text;
}

TEST_F(Rpc, HostileAnswersFailLikeMalformedOnesAndAreQuotedBriefly) {
    // Nested 50,000 deep (100 KB, well under the cap): malformed, so repeated, and the error
    // carries the parser's short text, not the answer.
    server.on("eth_blockNumber", [](const Json&, httplib::Response& res) {
        // 50,000 opening and then closing brackets are balanced, but they exceed the parser's
        // depth limit, so the answer fails as malformed and is repeated.
        res.set_content(std::string(50000, '[') + std::string(50000, ']'), "application/json");
    });
    auto rpc = transport();
    auto deep = failure(rpc);
    EXPECT_EQ(deep.kind(), RpcFailure::Http);
    EXPECT_EQ(deep.details(), "[json.exception.parse_error.101] parse error: JSON nested deeper than 64 levels");
    EXPECT_EQ(times(), (std::vector<std::int64_t>{0, 150, 450, 1050}));

    // A refusal whose body is long and not UTF-8 is quoted as 300 characters of valid text.
    server.clearCalls();
    server.on("eth_blockNumber", [](const Json&, httplib::Response& res) {
        res.status = 400;
        // A lone lead byte before 100,000 characters checks that the quote is cut to 300
        // characters of valid UTF-8.
        res.set_content("\xC3" + std::string(100000, 'x'), "text/plain");
    });
    auto refused = failure(rpc);
    EXPECT_EQ(refused.details(), "\xEF\xBF\xBD" + std::string(299, 'x') + "\xE2\x80\xA6");
    // Building a JSON string from the whole error text and dumping it would throw if the text held
    // invalid UTF-8.
    EXPECT_NO_THROW((void)Json(std::string(refused.what())).dump());

    // A redirect is neither followed nor repeated.
    server.clearCalls();
    server.on("eth_blockNumber", [](const Json&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    });
    auto moved = failure(rpc);
    EXPECT_EQ(moved.details(), "Redirect not followed: the server answered 307 to http://127.0.0.1:1/elsewhere");
    // A single recorded call shows the redirect was neither repeated nor followed to its Location.
    EXPECT_EQ(server.methods().size(), 1u);
}

// 503 is retryable, yet with retry false the single recorded call is final and its status is kept.
TEST_F(Rpc, WithoutRetryAFailedAttemptIsFinal) {
    server.on("eth_sendRawTransaction", [](const Json&, httplib::Response& res) { res.status = 503; });
    auto rpc = transport();
    auto error = failure(rpc, "eth_sendRawTransaction", false);
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_sendRawTransaction"}));
}

}  // namespace
