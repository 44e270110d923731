/*
 * Runs ChainSync against a scripted local server that answers both the JSON-RPC POSTs and the
 * price GET, with a manual clock so time moves only when a test advances it. The fixture wires a
 * real HTTP client, RPC transport and chain client to that server, records every state write in
 * RecordingState and every stored key in MapStorage. Tests await a refresh with drive(), let
 * background reads spawned by the code finish with settle(), and judge which reads happened by
 * counting the requests the server saw. Everything runs under a decimal-comma locale, so formatted
 * numbers must still use '.'.
 */
#include "chain/chain_sync.hpp"
#include "chain/test_support.hpp"
#include "wallet/user_operation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace quorvant;
using namespace quorvant::chain;
using chain::testing::ScriptedRpcServer;
using chain::testing::drive;
using net::Json;

namespace {

// Balances, gas price and price texts are written and read under a decimal-comma locale.
[[maybe_unused]] ::testing::Environment* const commaLocale =
    ::testing::AddGlobalTestEnvironment(new chain::testing::CommaLocale);

// The start values double as markers: lastSyncTime -1 means never set, and gasPriceGwei "1.06" and
// price 2450 show untouched state.
struct RecordingState : ChainState {
    std::string ethBalance = "0.0000";
    std::string usdgBalance = "0.00";
    std::string gasPriceGwei = "1.06";
    bool syncing = false;
    // Every setSyncing call in order, so a test can check it went true and then false exactly
    // once.
    std::vector<bool> syncingChanges;
    std::int64_t lastSyncTime = -1;
    double price = 2450;
    std::int64_t priceTime = 0;
    // Counts setEthPrice calls, so a rejected answer is seen to write nothing even where the value
    // would equal the old one.
    int priceWrites = 0;
    std::vector<std::string> warnings;

    void setEthBalance(const std::string& t) override { ethBalance = t; }
    void setUsdgBalance(const std::string& t) override { usdgBalance = t; }
    void setSyncing(bool s) override {
        syncing = s;
        syncingChanges.push_back(s);
    }
    void setLastSyncTime(std::int64_t ms) override { lastSyncTime = ms; }
    void setGasPriceGwei(const std::string& t) override { gasPriceGwei = t; }
    double ethPrice() const override { return price; }
    std::int64_t ethPriceTime() const override { return priceTime; }
    void setEthPrice(double p, std::int64_t t) override {
        price = p;
        priceTime = t;
        ++priceWrites;
    }
    // Joined with a space; the fixed texts end in a colon, hence the "...error: " prefixes the
    // tests look for.
    void logWarning(const std::string& fixed, const std::string& error) override { warnings.push_back(fixed + " " + error); }
};

struct MapStorage : PriceStorage {
    std::map<std::string, std::string> values;
    // When set, both get and set throw, like storage that is unavailable.
    bool failing = false;
    std::optional<std::string> get(const std::string& key) override {
        if (failing) throw std::runtime_error("storage unavailable");
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void set(const std::string& key, const std::string& value) override {
        if (failing) throw std::runtime_error("storage unavailable");
        values[key] = value;
    }
};

const std::string WALLET = "0x1111111111111111111111111111111111111111";

class Sync : public ::testing::Test {
protected:
    asio::io_context ctx;
    // Members are built in declaration order: the server needs the clock, the transport the HTTP
    // client and server, and sync everything above it.
    net::ManualClock clock{1'700'000'000'000};
    ScriptedRpcServer server{&clock};
    net::HttpClient http;
    RpcIdCounter ids;
    RpcTransport rpc{http, clock, ids, server.url()};
    ChainClient client{rpc};
    RecordingState state;
    MapStorage storage;
    // The RPC URL and the price API base both point at the one scripted server.
    ChainSync sync{ctx.get_executor(), http, clock, client, state, storage, server.url(), server.origin()};

    // Replaces the answer to every GET, which here is only the price request.
    void answerPrice(const std::string& body, int status = 200) {
        server.onGet([body, status](const Json&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    // Counts requests by method; GETs are recorded as "GET " plus their path, matching PRICE_GET.
    int count(const std::string& method) {
        int n = 0;
        for (const auto& m : server.methods()) n += m == method;
        return n;
    }
    // Lets background work started by the code under test finish, without moving time.
    void settle() {
        // Fifty rounds of 5 ms give HTTP round trips on the server's threads time to finish;
        // restart() is needed because run_for leaves the context stopped once it runs out of work.
        for (int i = 0; i < 50; ++i) {
            ctx.restart();
            ctx.run_for(std::chrono::milliseconds(5));
        }
    }
};

const std::string PRICE_GET = std::string("GET ") + PRICE_PATH;

TEST_F(Sync, RefreshBalancesWritesBothBalancesThenStartsPriceAndGasReads) {
    server.result("eth_getBalance", "0x112210f47de98115");  // 1.234567890123456789 ETH
    server.result("eth_call", "0x00000000000000000000000000000000000000000000000000000000000003ed");  // 1005
    server.result("eth_gasPrice", "0x3b9aca00");
    answerPrice(R"({"ethereum":{"usd":3100.5}})");

    drive(ctx, clock, sync.refreshBalances(WALLET));
    EXPECT_EQ(state.ethBalance, "1.2346");
    // 1005 base units fall below 0.005 of the token, so two decimals show 0.00.
    EXPECT_EQ(state.usdgBalance, "0.00");
    EXPECT_EQ(state.lastSyncTime, clock.now());
    EXPECT_EQ(state.syncingChanges, (std::vector<bool>{true, false}));
    // drive awaited only the balances; the price and gas reads were merely spawned and need
    // settle() to finish.
    settle();
    EXPECT_EQ(state.price, 3100.5);  // forced, although nothing was cached
    EXPECT_EQ(state.gasPriceGwei, "1.00");

    auto calls = server.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].request["params"], Json::parse(R"(["0x1111111111111111111111111111111111111111","latest"])"));
    EXPECT_EQ(calls[1].method, "eth_call");
    Json call = Json::object();
    // The call data is the selector followed by the wallet address left-padded to 32 bytes, sent
    // to the token contract.
    call["data"] = "0x70a082310000000000000000000000001111111111111111111111111111111111111111";
    call["to"] = wallet::USDG_ADDRESS;
    EXPECT_EQ(calls[1].request["params"], Json::array({call, "latest"}));
    EXPECT_EQ(count(PRICE_GET), 1);
    EXPECT_EQ(count("eth_gasPrice"), 1);
    EXPECT_TRUE(state.warnings.empty());
}

TEST_F(Sync, AFailedTokenReadKeepsTheEthBalanceAndStopsThere) {
    server.result("eth_getBalance", "0xde0b6b3a7640000");  // 1 ETH
    // An empty eth_call answer makes the token read throw after the ETH balance is already
    // written.
    server.result("eth_call", "0x");
    drive(ctx, clock, sync.refreshBalances(WALLET));
    settle();
    EXPECT_EQ(state.ethBalance, "1.0000");
    EXPECT_EQ(state.usdgBalance, "0.00");
    EXPECT_EQ(state.lastSyncTime, -1);
    EXPECT_FALSE(state.syncing);
    ASSERT_EQ(state.warnings.size(), 1u);
    EXPECT_EQ(state.warnings[0], "Balance fetch error (counterfactual wallet or network): The contract function "
                                 "\"balanceOf\" returned no data (\"0x\").");
    // Neither the price GET nor eth_gasPrice follows the failed token read.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_getBalance", "eth_call"}));
}

TEST_F(Sync, GasPriceReadingRules) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string expected;
        bool warned;
    } cases[] = {
        {"one gwei", 200, R"({"result":"0x3b9aca00"})", "1.00", false},
        {"zero", 200, R"({"result":"0x0"})", "0.00", false},
        {"no prefix", 200, R"({"result":"3b9aca00"})", "1.00", false},
        {"stops at a non-digit", 200, R"({"result":"0x3b9aca00zz"})", "1.00", false},
        {"rounds half away", 200, R"({"result":"0x4a817c8"})", "0.08", false},  // 0.078125 gwei
        {"no digits", 200, R"({"result":"0x"})", "keep", false},
        {"no result", 200, R"({"error":{"code":-32000,"message":"x"}})", "keep", false},
        {"empty result", 200, R"({"result":""})", "keep", false},
        {"failed status", 500, R"({"result":"0x3b9aca00"})", "keep", true},
        {"not JSON", 200, "nope", "keep", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearCalls();
        // Reset for each case, so an answer that must change nothing is seen to leave "keep".
        state.gasPriceGwei = "keep";
        state.warnings.clear();
        server.on("eth_gasPrice", [&c](const Json&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        drive(ctx, clock, sync.refreshGasPrice());
        EXPECT_EQ(state.gasPriceGwei, c.expected);
        // Only a failed status and unparsable JSON warn; answers without a usable result are
        // dropped silently.
        EXPECT_EQ(state.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_TRUE(state.warnings[0].starts_with("Gas price fetch error: "));
        }
        auto calls = server.calls();
        // One request per call with the fixed id-1 body, whatever the answer.
        ASSERT_EQ(calls.size(), 1u);  // never repeated
        EXPECT_EQ(calls[0].body, R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})");
        EXPECT_EQ(calls[0].contentType, "application/json");
    }
}

TEST_F(Sync, PriceCacheIsFreshForThirtySecondsUnlessForced) {
    answerPrice(R"({"ethereum":{"usd":3123.45}})");
    state.price = 3000;
    // 10 s old and above 0: fresh, so no request goes out.
    state.priceTime = clock.now() - 10000;
    EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice()), 3000);
    EXPECT_EQ(count(PRICE_GET), 0);

    EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice(true)), 3123.45);
    EXPECT_EQ(count(PRICE_GET), 1);
    EXPECT_EQ(state.priceTime, clock.now());
    // Under the comma locale the stored text still uses '.'.
    EXPECT_EQ(storage.values[ETH_PRICE_KEY], "3123.45");
    EXPECT_EQ(storage.values[ETH_PRICE_TIME_KEY], std::to_string(clock.now()));

    // The age is now 29999 ms, below 30000 and so fresh; one more ms makes it exactly 30000, which
    // is stale.
    clock.advance(29999);
    drive(ctx, clock, sync.refreshEthPrice());
    EXPECT_EQ(count(PRICE_GET), 1);
    clock.advance(1);  // 30 s old: stale
    drive(ctx, clock, sync.refreshEthPrice());
    EXPECT_EQ(count(PRICE_GET), 2);

    state.price = 0;  // a price of 0 is never fresh
    state.priceTime = clock.now();
    // The 0 answer is refused, but the count shows the request went out.
    answerPrice(R"({"ethereum":{"usd":0}})");
    drive(ctx, clock, sync.refreshEthPrice());
    EXPECT_EQ(count(PRICE_GET), 3);
}

TEST_F(Sync, AStoredTimeInTheFutureKeepsTheCacheFreshUntilThirtySecondsPastIt) {
    answerPrice(R"({"ethereum":{"usd":2000}})");
    state.price = 3000;
    state.priceTime = clock.now() + 60000;
    // The age is now 89999 - 60000 = 29999 ms, still below 30000, so no GET; forcing still
    // fetches.
    clock.advance(89999);
    drive(ctx, clock, sync.refreshEthPrice());
    EXPECT_EQ(count(PRICE_GET), 0);
    drive(ctx, clock, sync.refreshEthPrice(true));
    EXPECT_EQ(count(PRICE_GET), 1);
}

TEST_F(Sync, BadPriceAnswersChangeNothing) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool warned;
    } cases[] = {
        {"no ethereum member", 200, R"({"bitcoin":{"usd":3000}})", false},
        {"usd as text", 200, R"({"ethereum":{"usd":"3000"}})", false},
        {"usd zero", 200, R"({"ethereum":{"usd":0}})", false},
        {"usd negative", 200, R"({"ethereum":{"usd":-5}})", false},
        {"failed status", 500, R"({"ethereum":{"usd":3000}})", false},
        {"not JSON", 200, "<html>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the default price with empty storage; the forced refresh must
        // return 2450 and neither set the price nor store anything.
        state.price = 2450;
        state.priceTime = 0;
        state.priceWrites = 0;
        state.warnings.clear();
        storage.values.clear();
        answerPrice(c.body, c.status);
        EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice(true)), 2450);
        EXPECT_EQ(state.priceWrites, 0);
        EXPECT_TRUE(storage.values.empty());
        // Only the unparsable body warns; a failed status or an answer without a positive number
        // is dropped quietly.
        EXPECT_EQ(state.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_TRUE(state.warnings[0].starts_with("CoinGecko price fetch error: "));
        }
    }
    // A refused connection is a warning too, and the price stays.
    ChainSync offline{ctx.get_executor(), http, clock, client, state, storage, server.url(), "http://127.0.0.1:1"};
    state.warnings.clear();
    // Port 1 on the local host refuses the connection, so the client's error reaches the catch and
    // is logged.
    EXPECT_EQ(drive(ctx, clock, offline.refreshEthPrice(true)), 2450);
    ASSERT_EQ(state.warnings.size(), 1u);
    EXPECT_TRUE(state.warnings[0].starts_with("CoinGecko price fetch error: Load failed")) << state.warnings[0];
}

TEST_F(Sync, AFailedStoreKeepsTheNewPriceInMemory) {
    answerPrice(R"({"ethereum":{"usd":3001}})");
    // Every storage write throws; the error is swallowed, the new price stays in the state and
    // nothing is logged.
    storage.failing = true;
    EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice(true)), 3001);
    EXPECT_EQ(state.price, 3001);
    EXPECT_TRUE(state.warnings.empty());
}

TEST(StoredPrice, ReadsLeadingNumbersAndFallsBack) {
    struct Case {
        std::optional<std::string> price;
        std::optional<std::string> time;
        double expectedPrice;
        std::int64_t expectedTime;
    } cases[] = {
        {std::nullopt, std::nullopt, 2450, 0},
        {"3000", "1700000000000", 3000, 1700000000000},
        {"2450.12abc", "12ms", 2450.12, 12},
        {"abc", "soon", 0, 0},
    };
    // A missing key keeps the default, a trailing suffix is ignored, and text with no leading
    // number reads as 0 rather than the default.
    for (const auto& c : cases) {
        MapStorage storage;
        if (c.price) storage.values[ETH_PRICE_KEY] = *c.price;
        if (c.time) storage.values[ETH_PRICE_TIME_KEY] = *c.time;
        auto stored = loadStoredPrice(storage);
        EXPECT_EQ(stored.ethPrice, c.expectedPrice);
        EXPECT_EQ(stored.ethPriceTime, c.expectedTime);
    }
    MapStorage broken;
    broken.values[ETH_PRICE_KEY] = "3000";
    broken.failing = true;
    // A throwing storage falls back to 2450 and 0 even though a price is present.
    auto stored = loadStoredPrice(broken);
    EXPECT_EQ(stored.ethPrice, 2450);
    EXPECT_EQ(stored.ethPriceTime, 0);
}

TEST_F(Sync, TheTimerReadsAtOnceEveryThirtySecondsAndStartsOverOnANewPrice) {
    server.result("eth_gasPrice", "0x3b9aca00");
    answerPrice(R"({"ethereum":{"usd":3000}})");
    std::int64_t start = clock.now();
    // The first tick asks for both reads at once.
    sync.startPriceTimer();
    settle();
    // The first price is new, so the timer started over: the price is fresh, the gas price is
    // read once more at once.
    EXPECT_EQ(count(PRICE_GET), 1);
    EXPECT_EQ(count("eth_gasPrice"), 2);
    // The price time is the start, since the clock has not moved.
    EXPECT_EQ(state.priceTime, start);

    answerPrice("{}", 503);  // no new price from here on: no restarts
    clock.advance(29999);
    settle();
    EXPECT_EQ(count(PRICE_GET), 1);
    EXPECT_EQ(count("eth_gasPrice"), 2);

    clock.advance(1);  // the tick, 30 s after the restart
    settle();
    EXPECT_EQ(count(PRICE_GET), 2);
    // The tick's GET fails with 503, so no restart follows and gas is read only once.
    EXPECT_EQ(count("eth_gasPrice"), 3);

    answerPrice(R"({"ethereum":{"usd":3050}})");
    // The next tick fetches 3050, a new price, so the timer starts over and its first pass reads
    // gas again.
    clock.advance(30000);
    settle();
    EXPECT_EQ(count(PRICE_GET), 3);
    EXPECT_EQ(count("eth_gasPrice"), 5);  // the tick's and the restart's
    EXPECT_EQ(state.price, 3050);

    clock.advance(29999);  // the next tick is 30 s after that restart
    settle();
    EXPECT_EQ(count("eth_gasPrice"), 5);

    sync.stop();
    clock.advance(60000);
    settle();
    EXPECT_EQ(count(PRICE_GET), 3);
    EXPECT_EQ(count("eth_gasPrice"), 5);
    // stop() cancelled the tick loop, so nothing waits on the clock any more.
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(Sync, BackgroundReadsRunOneOfEachKindAtATime) {
    std::atomic<bool> release{false};
    // The handler blocks the server thread until release is set, so both reads hang in flight.
    auto held = [&release](std::string body) {
        return [&release, body](const Json&, httplib::Response& res) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            res.set_content(body, "application/json");
        };
    };
    server.onGet(held(R"({"ethereum":{"usd":3000}})"));
    server.on("eth_gasPrice", held(R"({"jsonrpc":"2.0","id":1,"result":"0x3b9aca00"})"));
    sync.startPriceTimer();
    settle();
    // Three ticks each ask for both reads while they hang; each slot folds every ask into one
    // rerun.
    for (int tick = 0; tick < 3; ++tick) {
        clock.advance(PRICE_REFRESH_MS);
        settle();
    }
    // A Sync press and the page asking, while both reads hang.
    sync.startEthPriceRead(true);
    sync.startGasPriceRead();
    sync.startGasPriceRead();
    settle();
    // Still only the first request of each kind has reached the server.
    EXPECT_EQ(count(PRICE_GET), 1);
    EXPECT_EQ(count("eth_gasPrice"), 1);

    // Everything asked for meanwhile runs once more, forced, after the hung reads end.
    release = true;
    settle();
    EXPECT_EQ(state.price, 3000);
    EXPECT_EQ(state.gasPriceGwei, "1.00");
    // The rerun took its time from the clock after the ticks, later than the first read's start.
    EXPECT_EQ(state.priceTime, clock.now());
    // The rerun is forced by the earlier startEthPriceRead(true), so it fetches although the first
    // answer had just set a price.
    EXPECT_EQ(count(PRICE_GET), 2);
    EXPECT_LE(count("eth_gasPrice"), 4);  // the rerun, and a restart after each of the two prices

    // The slots are free again: the next tick reads at once.
    int gasBefore = count("eth_gasPrice");
    // A full interval since the last price makes it stale, so the tick fetches again.
    clock.advance(PRICE_REFRESH_MS);
    settle();
    EXPECT_EQ(count(PRICE_GET), 3);
    EXPECT_GT(count("eth_gasPrice"), gasBefore);
    sync.stop();
    // After stop() both starts return at once and add no request.
    sync.startEthPriceRead(true);
    sync.startGasPriceRead();
    settle();
    EXPECT_EQ(count(PRICE_GET), 3);
}

TEST_F(Sync, PriceAndGasReadsEndAtTheirTimeOut) {
    chain::testing::SilentEndpoint silent;
    std::string origin = silent.url();
    origin.pop_back();
    // A 200 ms time-out keeps the test short; the silent endpoint never answers.
    ChainSync bounded{ctx.get_executor(), http, clock, client, state, storage, silent.url(), origin, MarketLimits{200}};
    EXPECT_EQ(drive(ctx, clock, bounded.refreshEthPrice(true)), 2450);
    drive(ctx, clock, bounded.refreshGasPrice());
    // Both time-outs surface as warnings; the price stays 2450 and the gas price call returns
    // normally.
    ASSERT_EQ(state.warnings.size(), 2u);
    EXPECT_TRUE(state.warnings[0].starts_with("CoinGecko price fetch error: Load failed: ")) << state.warnings[0];
    EXPECT_TRUE(state.warnings[1].starts_with("Gas price fetch error: Load failed: ")) << state.warnings[1];
    EXPECT_EQ(MarketLimits().requestTimeoutMs, 25000);  // ends before the next 30 s tick
    EXPECT_LT(MarketLimits().requestTimeoutMs, PRICE_REFRESH_MS);
}

TEST_F(Sync, HostileAnswersAreMalformedAnswers) {
    // Nested 50,000 deep, and over the cap: each is logged briefly and changes nothing.
    std::string deep = std::string(50000, '[') + std::string(50000, ']');
    answerPrice(deep);
    server.on("eth_gasPrice", [&deep](const Json&, httplib::Response& res) { res.set_content(deep, "application/json"); });
    // The parser's depth limit throws inside the read and the catch logs it; the gas price read
    // fails the same way.
    EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice(true)), 2450);
    drive(ctx, clock, sync.refreshGasPrice());
    // One byte over PRICE_MAX_BODY_BYTES, so the client refuses the body before any parsing.
    answerPrice(std::string(PRICE_MAX_BODY_BYTES + 1, ' '));
    EXPECT_EQ(drive(ctx, clock, sync.refreshEthPrice(true)), 2450);
    ASSERT_EQ(state.warnings.size(), 3u);
    EXPECT_NE(state.warnings[0].find("JSON nested deeper than 64 levels"), std::string::npos) << state.warnings[0];
    EXPECT_NE(state.warnings[1].find("JSON nested deeper than 64 levels"), std::string::npos) << state.warnings[1];
    EXPECT_EQ(state.warnings[2], "CoinGecko price fetch error: Response body exceeds 1048576 bytes");
    // The gas price keeps the fixture's start value and the price was never set.
    EXPECT_EQ(state.gasPriceGwei, "1.06");
    EXPECT_EQ(state.priceWrites, 0);
}

}  // namespace
