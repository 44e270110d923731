/*
 * Integration tests that drive the chain client, the sync, and the direct send against a real
 * devnet, which runs as a child process for the whole file. Start reads the child's stdout until a
 * READY line, whose JSON gives the RPC and service URLs. Each test funds fresh addresses through
 * the faucet and checks what the node returns. The direct-send cases go through a recording proxy,
 * so the exact RPC method sequence can be asserted. viem then decodes the signed raw transaction
 * independently. The suite's setup starts the devnet before any test, and its teardown terminates
 * and reaps it.
 */
#include "chain/chain_client.hpp"
#include "chain/chain_sync.hpp"
#include "chain/direct_send.hpp"
#include "chain/test_support.hpp"
#include "chain/units.hpp"
#include "eth/address.hpp"
#include "wallet/signers.hpp"
#include "wallet/user_operation.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvant;
using namespace quorvant::chain;
using chain::testing::drive;
using net::Json;

namespace {

// The devnet, started once for this file on free ports and stopped by its PID.
struct Devnet {
    // A pid of -1 means no child is running, so stop() returns at once and a second stop() does
    // nothing.
    pid_t pid = -1;
    FILE* output = nullptr;
    Json ready;

    // Forks a child whose stdout is the pipe's write end and execs the devnet start script with
    // port 0 for both servers. The parent reads lines until one begins "READY ", discarding
    // everything before it, and parses the remainder as JSON. If the pipe ends first, ready stays
    // null and the final assertion fails.
    void start() {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        // Child branch: dup2 happens before both pipe ends are closed, so stdout stays on the
        // pipe. _exit(127) runs only if execl fails, and it skips the test process's exit handlers
        // in the child.
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::string start = std::string(QUORVANT_DEVNET_DIR) + "/start";
            execl(start.c_str(), start.c_str(), "--rpc-port", "0", "--service-port", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // Kept open until stop(): a closed pipe would kill the devnet on its next line.
        output = fdopen(out[0], "r");
        char line[8192];
        while (std::fgets(line, sizeof line, output)) {
            std::string text(line);
            // "READY " is six characters, hence substr(6).
            if (text.starts_with("READY ")) {
                ready = Json::parse(text.substr(6));
                break;
            }
        }
        ASSERT_TRUE(ready.is_object()) << "devnet/start printed no READY line (run `make deps` first)";
    }
    // SIGTERM first, then waitpid reaps the child before the read end of the pipe is closed.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        if (output) std::fclose(output);
        output = nullptr;
    }
    std::string rpc() const { return ready["rpc"]; }
    std::string service() const { return ready["service"]; }
};

Devnet devnet;

// Sends ETH and mints USDG to an address through the devnet's faucet.
void fund(const std::string& address, const std::string& eth, const std::string& usdg) {
    httplib::Client client(devnet.service());
    Json body = {{"address", address}, {"eth", eth}, {"usdg", usdg}};
    auto res = client.Post("/dev/faucet", body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
}

// A JSON-RPC endpoint in front of the node that records every method and can refuse the fill.
class RecordingProxy {
public:
    // Each POST is recorded, method plus whole request, under the lock before anything else. That
    // way methods() lists refused fills too. With refuseFill set, eth_fillTransaction gets a
    // -32601 error and never reaches the node. Any other request is forwarded byte for byte with a
    // new client, and the node's status and body are copied back. A failed connection answers 502
    // with no body.
    explicit RecordingProxy(std::string target) : target_(std::move(target)) {
        server_.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            Json request = Json::parse(req.body);
            std::string method = request["method"];
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({method, request});
            }
            if (method == "eth_fillTransaction" && refuseFill) {
                res.set_content(chain::testing::ScriptedRpcServer::error(request, -32601, "Method not found"),
                                "application/json");
                return;
            }
            httplib::Client client(target_);
            auto answer = client.Post("/", req.body, "application/json");
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            res.set_content(answer->body, "application/json");
        });
        server_.set_keep_alive_max_count(1);  // no idle connections to wait for when it stops
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The listener runs on its own thread. The constructor then spins until the server reports
        // running, so url() is usable as soon as construction returns.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RecordingProxy() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::vector<std::string> methods() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : calls_) out.push_back(c.first);
        return out;
    }
    // Searches from the newest call backward, so repeated methods yield the latest request.
    // Returns a null Json when the method never arrived.
    Json last(const std::string& method) {
        std::lock_guard lock(mutex_);
        for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
            if (it->first == method) return it->second;
        }
        return Json();
    }
    // Atomic because the handler reads it on the server thread while the test sets it.
    std::atomic<bool> refuseFill{false};

private:
    std::string target_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> calls_;
};

// viem's reading of a signed raw transaction.
Json decodeWithViem(const std::string& raw) {
    std::string command = std::string("NODE_PATH='") + QUORVANT_DEVNET_DIR + "/node_modules' node '" + QUORVANT_DECODE_TX +
                          "' " + raw;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    return Json::parse(out);
}

// Records what ChainSync pushes. The initial eth, usdg, gas and price values are the markers the
// balances test compares against to see that a write happened.
struct NullState : ChainState {
    std::string eth = "0.0000", usdg = "0.00", gas = "1.06";
    double price = 2450;
    std::int64_t time = 0, lastSync = 0;
    std::vector<std::string> warnings;
    void setEthBalance(const std::string& t) override { eth = t; }
    void setUsdgBalance(const std::string& t) override { usdg = t; }
    void setSyncing(bool) override {}
    void setLastSyncTime(std::int64_t ms) override { lastSync = ms; }
    void setGasPriceGwei(const std::string& t) override { gas = t; }
    double ethPrice() const override { return price; }
    std::int64_t ethPriceTime() const override { return time; }
    void setEthPrice(double p, std::int64_t t) override {
        price = p;
        time = t;
    }
    void logWarning(const std::string& f, const std::string& e) override { warnings.push_back(f + " " + e); }
};

// Keeps prices in memory so no test shares stored values with another.
struct NoStorage : PriceStorage {
    std::map<std::string, std::string> values;
    std::optional<std::string> get(const std::string& k) override {
        auto it = values.find(k);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void set(const std::string& k, const std::string& v) override { values[k] = v; }
};

class ChainNode : public ::testing::Test {
protected:
    static void SetUpTestSuite() { devnet.start(); }
    static void TearDownTestSuite() { devnet.stop(); }

    // Members such as rpc are built from the devnet URLs, so a failed start fails every test here
    // rather than letting it run.
    void SetUp() override {
        if (!devnet.ready.is_object()) FAIL() << "the devnet did not start";
    }

    asio::io_context ctx;
    // The clock starts at a fixed millisecond time, and the balances test expects lastSync to
    // equal clock.now().
    net::ManualClock clock{1'700'000'000'000};
    net::HttpClient http;
    RpcIdCounter ids;
    RpcTransport rpc{http, clock, ids, devnet.rpc()};
    ChainClient client{rpc};

    static std::string freshAddress() { return wallet::LocalShardSigner::create("device").address(); }
};

// 1.5 ETH is 1.5e18 wei, and "12.345678" USDG arrives as 12345678 units, implying six decimals.
// The state shows ETH with four places ("1.5000") and USDG rounded to two ("12.35").
TEST_F(ChainNode, BalancesOfAFundedAndAnUnusedAddressReachTheState) {
    auto funded = freshAddress();
    fund(funded, "1.5", "12.345678");
    EXPECT_EQ(drive(ctx, clock, client.getEthBalance(funded)), eth::u256("1500000000000000000"));
    EXPECT_EQ(drive(ctx, clock, client.getUsdgBalance(funded)), eth::u256(12345678));

    NullState state;
    NoStorage storage;
    ChainSync sync{ctx.get_executor(), http, clock, client, state, storage, devnet.rpc(), devnet.service()};
    drive(ctx, clock, sync.refreshBalances(funded));
    EXPECT_EQ(state.eth, "1.5000");
    EXPECT_EQ(state.usdg, "12.35");
    EXPECT_EQ(state.lastSync, clock.now());

    // An address never funded must reset the state to zero values, not keep the funded figures.
    auto unused = freshAddress();
    drive(ctx, clock, sync.refreshBalances(unused));
    EXPECT_EQ(state.eth, "0.0000");
    EXPECT_EQ(state.usdg, "0.00");

    // The background reads of the price API and the gas price finish too.
    for (int i = 0; i < 100 && (state.price == 2450 || state.gas == "1.06"); ++i) {
        ctx.restart();
        ctx.run_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(state.price, 3000);
    EXPECT_NE(state.gas, "1.06");
    EXPECT_TRUE(state.warnings.empty()) << state.warnings.front();
}

// A plain ETH transfer estimates exactly 21000 gas. A token transfer costs more but stays below
// 100000. A fresh address has EntryPoint nonce 0.
TEST_F(ChainNode, EstimatesAndTheEntryPointNonce) {
    auto funded = freshAddress();
    fund(funded, "2", "100");
    auto other = freshAddress();
    EXPECT_EQ(drive(ctx, clock, client.estimateEthTransfer(funded, other, 1)), 21000);
    auto usdgGas = drive(ctx, clock, client.estimateUsdgTransfer(funded, other, 1000000));
    EXPECT_GT(usdgGas, 21000);
    EXPECT_LT(usdgGas, 100000);
    EXPECT_EQ(drive(ctx, clock, client.getAccountNonce(funded)), 0);

    // More than the balance: the node refuses the estimate with its own words.
    try {
        // 1000000000 units is 1000 USDG at six decimals, against the 100 funded, so the node
        // refuses. The error text must carry the node's "Details: ".
        drive(ctx, clock, client.estimateUsdgTransfer(funded, other, eth::u256("1000000000")));
        ADD_FAILURE() << "estimated an impossible transfer";
    } catch (const RpcError& e) {
        EXPECT_NE(std::string(e.what()).find("Details: "), std::string::npos);
    }
}

// Funding with ETH gives a zero nonce. The filled gas 0x5208 is 21000, a plain transfer.
TEST_F(ChainNode, TheNodeFillsATransaction) {
    auto funded = freshAddress();
    fund(funded, "1", "0");
    Json call = Json::object();
    call["from"] = funded;
    call["to"] = freshAddress();
    call["value"] = "0x1";
    Json params = Json::array({call});
    Json filled = drive(ctx, clock, rpc.request("eth_fillTransaction", params));
    ASSERT_TRUE(filled.contains("tx")) << filled.dump();
    EXPECT_EQ(filled["tx"]["nonce"], "0x0");
    EXPECT_EQ(filled["tx"]["gas"], "0x5208");
    EXPECT_TRUE(filled["tx"].contains("maxFeePerGas")) << filled.dump();
}

struct SendCase {
    const char* name;
    bool refuseFill;
    std::string asset;
};

class DirectTransfer : public ChainNode, public ::testing::WithParamInterface<SendCase> {};

TEST_P(DirectTransfer, LandsAndViemReadsTheSignedTransaction) {
    const auto& c = GetParam();
    // The proxy posts to "/" itself, so its target is the RPC URL with any trailing slash removed.
    RecordingProxy proxy(devnet.rpc().substr(0, devnet.rpc().size() - (devnet.rpc().ends_with("/") ? 1 : 0)));
    proxy.refuseFill = c.refuseFill;
    RpcTransport viaProxy{http, clock, ids, proxy.url()};
    ChainClient reader{viaProxy};

    auto device = wallet::LocalShardSigner::create("device");
    fund(device.address(), "1", "50");
    auto recipient = freshAddress();
    bool eth = c.asset == "ETH";
    eth::u256 amount = eth ? eth::u256("250000000000000000") : eth::u256(1234567);

    // The limits a preview at the devnet's gas price would set: twice the fixed gas, three
    // times the 1.06 gwei the preview falls back to.
    DirectSendLimits limits{eth ? 42000 : 130000, eth::u256(3'180'000'000ULL)};
    std::string hash =
        drive(ctx, clock, sendDirectTransfer(viaProxy, device.privateKey(), c.asset, recipient, amount, limits));
    // 66 characters is "0x" followed by a 32-byte hash in hex.
    EXPECT_EQ(hash.size(), 66u);
    std::cout << "direct transfer (" << c.name << ") " << hash << std::endl;
    RecordProperty("transactionHash", hash);

    // With the fill refused, the send asks in turn for the transaction count, the block (base
    // fee), the priority fee and the estimate. It then sends. With the fill accepted, only two
    // calls reach the node.
    std::vector<std::string> expected =
        c.refuseFill ? std::vector<std::string>{"eth_fillTransaction", "eth_getTransactionCount", "eth_getBlockByNumber",
                                                "eth_maxPriorityFeePerGas", "eth_estimateGas", "eth_sendRawTransaction"}
                     : std::vector<std::string>{"eth_fillTransaction", "eth_sendRawTransaction"};
    EXPECT_EQ(proxy.methods(), expected);

    // It landed: the recipient holds the amount.
    auto balance = eth ? drive(ctx, clock, reader.getEthBalance(recipient)) : drive(ctx, clock, reader.getUsdgBalance(recipient));
    EXPECT_EQ(balance, amount);

    // viem reads what we signed: fields and sender.
    std::string raw = proxy.last("eth_sendRawTransaction")["params"][0];
    Json tx = decodeWithViem(raw);
    EXPECT_EQ(tx["type"], "eip1559");
    // The signed chain id must equal the devnet's, 4663, and the nonce must be 0 for the freshly
    // funded device key.
    EXPECT_EQ(tx["chainId"], 4663);
    EXPECT_EQ(tx["nonce"], 0);
    EXPECT_EQ(tx["from"], device.address());
    if (eth) {
        EXPECT_EQ(eth::parseAddress(tx["to"].get<std::string>()), eth::parseAddress(recipient));
        EXPECT_EQ(tx["value"], "250000000000000000");
        EXPECT_EQ(tx["data"], "0x");
    } else {
        EXPECT_EQ(eth::parseAddress(tx["to"].get<std::string>()), eth::parseAddress(wallet::USDG_ADDRESS));
        EXPECT_EQ(tx["value"], "0");
        EXPECT_TRUE(tx["data"].get<std::string>().starts_with("0xa9059cbb"));
    }
    EXPECT_GT(std::stoull(tx["maxFeePerGas"].get<std::string>()), 0u);
}

// Covers one ETH send with the node filling and one ETH and one USDG send without the fill. The
// generator turns spaces into underscores, since gtest names allow only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, DirectTransfer,
                         ::testing::Values(SendCase{"filled by the node", false, "ETH"},
                                           SendCase{"without fill", true, "ETH"},
                                           SendCase{"USDG without fill", true, "USDG"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A freshly created device key holds no ETH. The node's error is matched on "nsufficient funds" so
// either capitalisation of the first letter passes.
TEST_F(ChainNode, ADeviceAddressWithoutFundsIsRefusedByTheNode) {
    auto device = wallet::LocalShardSigner::create("device");
    try {
        drive(ctx, clock,
              sendDirectTransfer(rpc, device.privateKey(), "ETH", freshAddress(), 1000, {42000, eth::u256(3'180'000'000ULL)}));
        ADD_FAILURE() << "sent without funds";
    } catch (const RpcError& e) {
        EXPECT_NE(std::string(e.what()).find("nsufficient funds"), std::string::npos) << e.what();
    }
}

}  // namespace
