/*
 * Checks sendDirectTransfer against a scripted JSON-RPC server. Each test scripts answers by
 * method name, runs a send on a manual clock, and then reads back the methods, params and exact
 * request bodies the server recorded. Expected raw transactions are signed again here with the
 * same key and compared with what was submitted, which pins the fee, nonce, gas and calldata
 * choices. The table tests clear the server's call log before each case. isFallbackTrigger and the
 * limit checks are covered as tables of inputs with their expected outcome or exact error text.
 */
#include "chain/direct_send.hpp"
#include "chain/test_support.hpp"
#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "eth/transaction.hpp"
#include "wallet/user_operation.hpp"

#include <gtest/gtest.h>

using namespace quorvant;
using namespace quorvant::chain;
using chain::testing::ScriptedRpcServer;
using chain::testing::drive;
using net::Json;

namespace {

// The device key and its address as viem derives it.
const std::string DEVICE_KEY = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcc5e8e7ddc55a8c4d";
// The address the signer derives from DEVICE_KEY; every request must name it as from.
const std::string DEVICE = "0x98E1c5DA190e3570111b42c088df0868964Acd9f";
const std::string RECIPIENT = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";
// Any 0x string serves, since the send returns it unchanged.
const std::string TX_HASH = "0x" + std::string(64, 'a');

// Signs expected transactions outside the code under test, so a raw-transaction match shows that
// the same key and fields were used.
eth::SecretKey deviceKey() { return *eth::parseHexFixed<32>(DEVICE_KEY); }

class DirectSend : public ::testing::Test {
protected:
    asio::io_context ctx;
    net::ManualClock clock;
    ScriptedRpcServer server{&clock};
    net::HttpClient http;
    RpcIdCounter ids;
    // Declared after server, http, clock and ids because it is built from them, and members are
    // initialized in declaration order.
    RpcTransport rpc{http, clock, ids, server.url()};

    // Wide enough for every answer these tests script, unless a test narrows them.
    DirectSendLimits limits{130000, eth::u256(10'000'000'000ULL)};

    std::string send(const std::string& asset, eth::u256 amount) {
        // drive runs the coroutine to completion on ctx; the tests catch the exceptions it lets
        // through.
        return drive(ctx, clock, sendDirectTransfer(rpc, DEVICE_KEY, asset, RECIPIENT, amount, limits));
    }
    // Returns the params of the first recorded call to the method, or adds a failure and returns a
    // null Json if that method was never sent.
    Json params(const std::string& method) {
        for (const auto& c : server.calls()) {
            if (c.method == method) return c.request["params"];
        }
        ADD_FAILURE() << method << " not sent";
        return Json();
    }
    void answerRaw() { server.result("eth_sendRawTransaction", TX_HASH); }
    // Scripts nonce 7, a block with the given base fee, an estimate of 0x5208 (21000) and the raw
    // hash. eth_fillTransaction stays unscripted, and the tests that use this helper expect the
    // send to go on to the reads.
    void chainWithBaseFee(const char* baseFee) {
        server.result("eth_getTransactionCount", "0x7");
        Json block = Json::object();
        block["number"] = "0x10";
        block["baseFeePerGas"] = baseFee;
        server.result("eth_getBlockByNumber", block);
        server.result("eth_estimateGas", "0x5208");
        answerRaw();
    }
};

// Each marker must match byte for byte: case variants and a code without its minus sign are not
// triggers.
TEST(FallbackTrigger, MarkersAreCaseSensitive) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        {"Bundler rejected UserOp (500): {\"error\":\"eth_sendUserOperation failed\"}", true},
        {"Bundler rejected UserOp (502): BUNDLER_ERROR", true},
        {"Bundler rejected UserOp (400): {\"code\":-32601}", true},
        {"Bundler rejected UserOp (400): {\"code\":32601}", false},
        {"Bundler rejected UserOp (500): bundler_error", false},
        {"Bundler rejected UserOp (500): ETH_SENDUSEROPERATION", false},
        {"Load failed: Failed to connect", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFallbackTrigger(c.text), c.taken) << c.text;
    }
}

TEST_F(DirectSend, WithoutFillTheReadsGoInTheFixedOrderAndTheTransactionIsEip1559) {
    // A base fee is present, so the transaction is EIP-1559; the scripted priority fee is
    // 1000000000 wei.
    chainWithBaseFee("0x64");  // 100 wei
    server.result("eth_maxPriorityFeePerGas", "0x3b9aca00");
    eth::u256 amount("1000000000000000");

    EXPECT_EQ(send("ETH", amount), TX_HASH);
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction", "eth_getTransactionCount",
                                                          "eth_getBlockByNumber", "eth_maxPriorityFeePerGas",
                                                          "eth_estimateGas", "eth_sendRawTransaction"}));
    auto calls = server.calls();
    // Compares the serialized text from params onward, so key order and the absence of fees and
    // nonce in the fill are checked, not only JSON equality.
    EXPECT_EQ(calls[0].body.substr(calls[0].body.find("\"params\"")),
              "\"params\":[{\"from\":\"" + DEVICE + "\",\"to\":\"" + RECIPIENT + "\",\"value\":\"0x38d7ea4c68000\"}]}");
    EXPECT_EQ(params("eth_getTransactionCount"), Json::array({DEVICE, "pending"}));
    EXPECT_EQ(params("eth_getBlockByNumber"), Json::array({"latest", false}));
    // eth_maxPriorityFeePerGas is sent with no params member at all.
    EXPECT_FALSE(calls[3].request.contains("params"));
    // base fee × 1.2 + priority = 120 + 1000000000
    EXPECT_EQ(calls[4].body.substr(calls[4].body.find("\"params\"")),
              "\"params\":[{\"from\":\"" + DEVICE + "\",\"maxFeePerGas\":\"0x3b9aca78\",\"maxPriorityFeePerGas\":"
              "\"0x3b9aca00\",\"nonce\":\"0x7\",\"to\":\"" + RECIPIENT + "\",\"value\":\"0x38d7ea4c68000\"}]}");

    // Fields left at their defaults, such as empty data, must match what sendDirectTransfer signs
    // for an ETH transfer.
    eth::Eip1559Transaction expected;
    expected.nonce = 7;
    expected.maxPriorityFeePerGas = 1000000000;
    expected.maxFeePerGas = 1000000120;
    expected.gasLimit = 21000;
    expected.to = eth::parseAddress(RECIPIENT);
    expected.value = amount;
    EXPECT_EQ(params("eth_sendRawTransaction"), Json::array({eth::toHex(eth::signTransaction(expected, deviceKey()))}));
}

TEST_F(DirectSend, APriorityFeeRefusalFallsBackToGasPriceLessBaseFee) {
    struct Case {
        const char* gasPrice;
        eth::u256 priority;
    } cases[] = {{"0x3e8", 900}, {"0x32", 0}};  // 1000 - 100; 50 - 100 is below zero: 0
    // Both cases keep the base fee at 100, so the raised base part of the max fee is 120 in each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gasPrice);
        server.clearCalls();
        chainWithBaseFee("0x64");
        // The -32601 refusal reaches the priority branch's catch, which then asks eth_gasPrice.
        server.on("eth_maxPriorityFeePerGas", [](const Json& request, httplib::Response& res) {
            res.set_content(ScriptedRpcServer::error(request, -32601, "method not found"), "application/json");
        });
        server.result("eth_gasPrice", c.gasPrice);
        send("ETH", 5);
        EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction", "eth_getTransactionCount",
                                                              "eth_getBlockByNumber", "eth_maxPriorityFeePerGas",
                                                              "eth_gasPrice", "eth_estimateGas", "eth_sendRawTransaction"}));
        auto estimate = params("eth_estimateGas")[0];
        EXPECT_EQ(estimate["maxPriorityFeePerGas"], eth::toHexQuantity(c.priority));
        // The max fee is the raised base fee of 120 plus the derived priority: 1020 in the first
        // case and 120 in the second.
        EXPECT_EQ(estimate["maxFeePerGas"], eth::toHexQuantity(eth::u256(120) + c.priority));
    }
}

TEST_F(DirectSend, WithoutBaseFeeItSignsALegacyEip155Transaction) {
    // The block scripted below replaces this one and has no baseFeePerGas at all; a present 0x0
    // would still select EIP-1559.
    chainWithBaseFee("0x0");
    Json block = Json::object();
    block["number"] = "0x10";
    server.result("eth_getBlockByNumber", block);
    server.result("eth_gasPrice", "0x3e8");
    // Any asset other than ETH is a USDG transfer: calldata to the token contract and no value
    // field.
    send("USDG", 2500000);
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction", "eth_getTransactionCount",
                                                          "eth_getBlockByNumber", "eth_gasPrice", "eth_estimateGas",
                                                          "eth_sendRawTransaction"}));
    eth::Bytes data = eth::encodeCall(eth::selectorOf("transfer(address,uint256)"),
                                      {eth::parseAddress(RECIPIENT), eth::u256(2500000)});
    Json estimate = Json::object();
    estimate["data"] = eth::toHex(data);
    estimate["from"] = DEVICE;
    estimate["gasPrice"] = "0x4b0";  // 1000 × 1.2
    estimate["nonce"] = "0x7";
    estimate["to"] = wallet::USDG_ADDRESS;
    EXPECT_EQ(params("eth_estimateGas"), Json::array({estimate}));
    // The fill carries only data, from and to: no fees, nonce or value.
    Json fill = Json::object();
    fill["data"] = eth::toHex(data);
    fill["from"] = DEVICE;
    fill["to"] = wallet::USDG_ADDRESS;
    EXPECT_EQ(params("eth_fillTransaction"), Json::array({fill}));

    // Zero value and the raised gas price of 1200 are what the legacy branch signs.
    eth::LegacyTransaction expected;
    expected.nonce = 7;
    expected.gasPrice = 1200;
    expected.gasLimit = 21000;
    expected.to = eth::parseAddress(wallet::USDG_ADDRESS);
    expected.data = data;
    EXPECT_EQ(params("eth_sendRawTransaction"), Json::array({eth::toHex(eth::signTransaction(expected, deviceKey()))}));
}

TEST_F(DirectSend, ACompleteFillGoesStraightToSigningWithTheMaxFeeRaised) {
    // Carries every field readFill uses, plus raw, value, to and input, which it ignores; the
    // matching chain id lets it through.
    server.result("eth_fillTransaction", Json::parse(R"({"raw":"0x02","tx":{"type":"0x2","chainId":"0x1237",
        "nonce":"0x3","gas":"0x5208","maxFeePerGas":"0x65","maxPriorityFeePerGas":"0x7","value":"0x5",
        "to":"0x70997970c51812dc3a010c7d01b50e0d17dc79c8","input":"0x"}})"));
    answerRaw();
    for (int run = 0; run < 2; ++run) {  // every fallback starts with a fill of its own
        send("ETH", 5);
    }
    // A complete fill skips every read, and the second send reuses nothing from the first.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction", "eth_sendRawTransaction",
                                                          "eth_fillTransaction", "eth_sendRawTransaction"}));
    eth::Eip1559Transaction expected;
    expected.nonce = 3;
    // The priority fee is signed as the node gave it, without the margin.
    expected.maxPriorityFeePerGas = 7;
    expected.maxFeePerGas = 121;  // 101 × 12 ÷ 10, rounded down
    expected.gasLimit = 21000;
    expected.to = eth::parseAddress(RECIPIENT);
    expected.value = 5;
    EXPECT_EQ(params("eth_sendRawTransaction"), Json::array({eth::toHex(eth::signTransaction(expected, deviceKey()))}));
}

TEST_F(DirectSend, AFillThatRevertsFailsTheSend) {
    struct Case {
        std::int64_t code;
        const char* message;
    } cases[] = {{3, "execution reverted: ERC20: transfer amount exceeds balance"},
                 {-32000, "Execution Reverted"},
                 {-32000, "gas required exceeds allowance (0)"}};
    // Code 3 alone, and two -32000 errors matched by text in any case, each stop the send at the
    // fill.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server.clearCalls();
        server.on("eth_fillTransaction", [&c](const Json& request, httplib::Response& res) {
            res.set_content(ScriptedRpcServer::error(request, c.code, c.message), "application/json");
        });
        try {
            send("USDG", 1);
            ADD_FAILURE() << "sent";
        } catch (const RpcError& e) {
            // The endpoint's message reaches the caller unchanged in details().
            EXPECT_EQ(e.details(), c.message);
        }
        EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction"}));
    }
}

TEST_F(DirectSend, TheRawTransactionIsSentOnceWhateverTheFailure) {
    chainWithBaseFee("0x64");
    server.result("eth_maxPriorityFeePerGas", "0x1");
    // An HTTP 503 carrying a JSON-RPC error still surfaces as an RpcError with the node's message.
    server.on("eth_sendRawTransaction", [](const Json& request, httplib::Response& res) {
        res.status = 503;
        res.set_content(ScriptedRpcServer::error(request, -32603, "insufficient funds for gas * price + value"),
                        "application/json");
    });
    try {
        send("ETH", 5);
        ADD_FAILURE() << "sent";
    } catch (const RpcError& e) {
        EXPECT_NE(std::string(e.what()).find("insufficient funds"), std::string::npos);
    }
    int raw = 0;
    // Counts raw sends; a count of one means no retry followed the failure.
    for (const auto& m : server.methods()) raw += m == "eth_sendRawTransaction";
    EXPECT_EQ(raw, 1);
}

TEST_F(DirectSend, AFillForAnotherChainIsRefused) {
    server.result("eth_fillTransaction", Json::parse(R"({"tx":{"type":"0x2","chainId":"0x1","nonce":"0x3","gas":"0x5208",
        "maxFeePerGas":"0x65","maxPriorityFeePerGas":"0x7"}})"));
    answerRaw();
    // The mismatch throws from readFill, past the fill's RpcError handler, so no read or signature
    // follows.
    EXPECT_THROW(send("ETH", 5), std::runtime_error);
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction"}));
}

// What the node proposes is signed only within the limits the preview showed, and fee arithmetic
// never wraps.
TEST_F(DirectSend, ProposalsBeyondTheLimitsAreRefusedBeforeSigning) {
    const std::string wraps = "0x1555555555555555555555555555555555555555555555555555555555555556";  // × 12 is 2^256 + 8
    struct Case {
        const char* name;
        std::string tx;  // the filled transaction
        std::string error;
    } cases[] = {
        {"gas limit", R"({"type":"0x2","chainId":"0x1237","nonce":"0x3","gas":"0xa411","maxFeePerGas":"0x65",
            "maxPriorityFeePerGas":"0x7"})", "Nothing sent: the node's gas limit 42001 is above this transfer's cap of 42000."},
        {"max fee", R"({"type":"0x2","chainId":"0x1237","nonce":"0x3","gas":"0x5208","maxFeePerGas":"0xb2d05e01",
            "maxPriorityFeePerGas":"0x7"})", "Nothing sent: the node's fee 3600000001 wei per gas is above the cap 3600000000."},
        {"legacy gas price", R"({"type":"0x0","chainId":"0x1237","nonce":"0x3","gas":"0x5208","gasPrice":"0xb2d05e01"})",
         "Nothing sent: the node's fee 3600000001 wei per gas is above the cap 3600000000."},
        // Wrapping arithmetic would make this fee × 1.2 a fee of 0, well under the cap.
        {"fee that would wrap", R"({"type":"0x2","chainId":"0x1237","nonce":"0x3","gas":"0x5208","maxFeePerGas":")" +
            wraps + R"(","maxPriorityFeePerGas":"0x0"})",
         "Nothing sent: the node's fee 11579208923731619542357098500868790785326998466564056403945758400791312963994 "
         "wei per gas is above the cap 3600000000."},
        {"fee beyond 256 bits once raised", R"({"type":"0x2","chainId":"0x1237","nonce":"0x3","gas":"0x5208","maxFeePerGas":")" +
            std::string("0x") + std::string(64, 'f') + R"(","maxPriorityFeePerGas":"0x0"})",
         "Nothing sent: the node's fee is out of range."},
        {"priority above max", R"({"type":"0x2","chainId":"0x1237","nonce":"0x3","gas":"0x5208","maxFeePerGas":"0x64",
            "maxPriorityFeePerGas":"0x79"})", "Nothing sent: the node's priority fee is above its max fee per gas."},
        {"other chain", R"({"type":"0x2","chainId":"0x1","nonce":"0x3","gas":"0x5208","maxFeePerGas":"0x65",
            "maxPriorityFeePerGas":"0x7"})", "The endpoint filled the transaction for chain id 1, not 4663 (Robinhood Chain)."},
    };
    limits = {42000, eth::u256(3'600'000'000ULL)};  // 0xb2d05e00, the +20 % already in
    answerRaw();
    // Every case must fail after the fill alone: nothing is read, signed or sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearCalls();
        // Each case wraps its tx object in a fill answer. In the priority case, the max fee 0x64
        // is raised to 120 before the check, so the priority fee 0x79, which is 121, is one above
        // it.
        server.result("eth_fillTransaction", Json::parse(R"({"tx":)" + c.tx + "}"));
        try {
            send("ETH", 5);
            ADD_FAILURE() << "sent";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(server.methods(), (std::vector<std::string>{"eth_fillTransaction"}));
    }

    // Without a fill, the node's estimate and block fee meet the same limits.
    server.clearCalls();
    // With the fill refused, the values come from the reads and must meet the limits, still
    // narrowed to 42000 gas and 3600000000 wei.
    server.on("eth_fillTransaction", [](const Json& request, httplib::Response& res) {
        res.set_content(ScriptedRpcServer::error(request, -32601, "method not found"), "application/json");
    });
    chainWithBaseFee("0x64");
    server.result("eth_maxPriorityFeePerGas", "0x1");
    // 200000 gas is above the 42000 cap.
    server.result("eth_estimateGas", "0x30d40");  // 200000
    EXPECT_THROW(send("ETH", 5), std::runtime_error);
    server.result("eth_estimateGas", "0x5208");
    server.result("eth_getBlockByNumber", Json::parse(R"({"number":"0x10","baseFeePerGas":"0xba43b7400"})"));  // 50 gwei
    // Gas is back at 21000, but a base fee of 50 gwei raised to 60 gwei, plus the 1 wei priority,
    // is far above the fee cap.
    EXPECT_THROW(send("ETH", 5), std::runtime_error);
    // Neither send reached the raw submission.
    for (const auto& m : server.methods()) EXPECT_NE(m, "eth_sendRawTransaction");
}

}  // namespace
