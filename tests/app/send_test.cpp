// The send flow: the form's checks, the fee preview and the signed send with its fallback.

#include "tests/app/peers.hpp"

#include "app/messages.hpp"
#include "app/state.hpp"
#include "chain/units.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>

namespace quorvant::app::test {
namespace {

using nlohmann::json;

// A mixed-case address, so tests can break its checksum or compare its lowercase form.
const std::string RECIPIENT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

class Send : public ::testing::Test {
protected:
    // Every test starts from a created wallet holding 1.2346 ETH and 100 USDG, with the price at
    // 3000 and the gas price at 1.00 gwei.
    void SetUp() override {
        peers.rpc.configure([](auto& b) {
            b.ethBalanceWei = "0x11222e28a7b28000";  // 1.2346 ETH
            b.usdgUnits = "0x5f5e100";              // 100 USDG
        });
        h = std::make_unique<Harness>(peers.settings());
        createWallet(*h);
        // The balances, then the price and gas price reads they start.
        h->runUntil([&] {
            const auto& s = h->state();
            return s.ethBalance == "1.2346" && !s.isSyncing && s.ethPrice == 3000 && s.gasPriceGwei == "1.00";
        }, "balances");
        // ... and the first read of incoming transfers, which asks for the chain's head too.
        const std::string cursor = "quorvant_incoming_next_block_" + ServiceStandIn::lower(h->state().walletAddress);
        // The incoming-transfer cursor is stored under the lowercased address once the first read
        // is done; waiting for it keeps that read's requests out of a test's.
        h->runUntil([&] { return h->store->inner.get(cursor).has_value(); }, "incoming transfers");
        // Clearing the RPC log here means each test sees only the requests its own actions cause.
        peers.rpc.server().clearReceived();
    }
    void TearDown() override { h.reset(); }

    void form(const std::string& asset, const std::string& recipient, const std::string& amount) {
        h->set("sendAssetChoice", asset);
        h->set("sendRecipient", recipient);
        h->set("sendAmount", amount);
    }

    // Previews and waits for the simulation's record.
    SimulationRecord preview() {
        // A new toast ends the wait as well as a simulation, so a refused preview returns an empty
        // record instead of waiting on one that never comes.
        std::size_t before = h->state().toasts.size();
        EXPECT_FALSE(h->act("previewTransfer").error);
        h->runUntil([&] { return h->state().simulation.has_value() || h->state().toasts.size() > before; }, "preview");
        return h->state().simulation.value_or(SimulationRecord{});
    }

    ToastRecord confirm() {
        std::size_t before = h->state().toasts.size();
        EXPECT_FALSE(h->act("confirmTransfer").error);
        // Waits for the busy state to end and for a new toast; the last toast is the outcome,
        // success or failure.
        h->runUntil([&] { return !h->state().isBusy && h->state().toasts.size() > before; }, "transfer");
        return h->state().toasts.back();
    }

    Peers peers;
    std::unique_ptr<Harness> h;
};

TEST_F(Send, ValidationTextsInOrder) {
    struct Case {
        std::string asset, recipient, amount, title, message;
    };
    std::string lowerRecipient = ServiceStandIn::lower(RECIPIENT);
    // Changing the fourth character from b to B keeps the text hex but breaks its mixed-case
    // checksum, so it is refused like an empty recipient.
    std::string badChecksum = RECIPIENT;
    badChecksum[3] = 'B';
    // The all-lowercase recipient passes the address check, failing only on its amount. The first
    // long amount is 81 characters: 0., 78 zeros and 1. 1.23461 is over the 1.2346 balance by one
    // in the fifth decimal place.
    const std::vector<Case> cases = {
        {"ETH", "", "1", "Invalid Address", "Recipient must be a valid 0x-prefixed address."},
        {"ETH", badChecksum, "1", "Invalid Address", "Recipient must be a valid 0x-prefixed address."},
        {"ETH", RECIPIENT, "0", "Invalid Amount", "Please enter a transfer amount greater than 0."},
        {"ETH", RECIPIENT, "-1", "Invalid Amount", "Please enter a transfer amount greater than 0."},
        {"ETH", lowerRecipient, "abc", "Invalid Amount", "Please enter a transfer amount greater than 0."},
        // Longer than 80 characters: refused however it would read.
        {"ETH", RECIPIENT, "0." + std::string(78, '0') + "1", "Invalid Amount", "Please enter a transfer amount greater than 0."},
        {"ETH", RECIPIENT, std::string(100000, '1'), "Invalid Amount", "Please enter a transfer amount greater than 0."},
        {"ETH", RECIPIENT, "1.23461", "Insufficient Balance", "Available balance: 1.2346 ETH"},
        {"USDG", RECIPIENT, "100.01", "Insufficient Balance", "Available balance: 100.00 USDG"},
    };
    for (const auto& c : cases) {
        form(c.asset, c.recipient, c.amount);
        // Each case is tried through both preview and confirm, each must give the same notice, and
        // the step stays at form.
        for (const char* action : {"previewTransfer", "confirmTransfer"}) {
            std::size_t before = h->state().toasts.size();
            ASSERT_FALSE(h->act(action).error);
            h->runUntil([&] { return h->state().toasts.size() > before; }, "notice");
            EXPECT_EQ(h->state().toasts.back().title, c.title) << action << " " << c.amount;
            EXPECT_EQ(h->state().toasts.back().message, c.message) << action << " " << c.amount;
        }
        EXPECT_EQ(h->state().sendStep, "form");
    }
    // No case gets as far as the co-signing service.
    EXPECT_TRUE(peers.service.server().receivedAt("POST", "/cosign").empty());
}

TEST_F(Send, AnAmountOfEightyCharactersIsStillRead) {
    // Exactly 80 characters, six for 1.2346 and 74 zeros, equal to the balance, so it is read and
    // the preview opens.
    form("ETH", RECIPIENT, "1.2346" + std::string(74, '0'));
    preview();
    EXPECT_EQ(h->state().sendStep, "preview");
}

TEST_F(Send, TheExactBalancePassesAndTheSimulationUsesTheEstimate) {
    // With an estimate that succeeds, the test expects a gas limit of 21000 and the success
    // message.
    peers.rpc.configure([](auto& b) { b.estimate = "0x5208"; });
    form("ETH", RECIPIENT, "1.2346");
    auto sim = preview();
    EXPECT_EQ(h->state().sendStep, "preview");
    EXPECT_EQ(sim.status, "success");
    EXPECT_EQ(sim.gasLimit, 21000u);
    EXPECT_EQ(sim.gasPriceGwei, h->state().gasPriceGwei);
    EXPECT_EQ(sim.message, "Simulation passed. Contract call verified with zero reverts.");
    EXPECT_FALSE(h->state().isSimulating);
    // The estimate names the smart account as sender of the plain transfer.
    auto received = peers.rpc.server().received();
    bool sawEstimate = false;
    for (auto& r : received) {
        auto body = json::parse(r.body);
        if (body["method"] != "eth_estimateGas") continue;
        sawEstimate = true;
        // The estimate names the smart account as sender, and its value is the whole balance in
        // hex, since 1.2346 is exactly what is held.
        EXPECT_EQ(body["params"][0]["from"], h->state().walletAddress);
        EXPECT_EQ(body["params"][0]["to"], RECIPIENT);
        EXPECT_EQ(body["params"][0]["value"], "0x11222e28a7b28000");
    }
    EXPECT_TRUE(sawEstimate);
}

TEST_F(Send, FallBackFeesWhenTheEstimateFails) {
    // Estimates refused (the stand-in's default); gas price 1.06 until a read says otherwise.
    peers.rpc.configure([](auto& b) { b.gasPrice = "0x3f2e8c40"; });  // 1.06 gwei
    struct Case {
        std::string asset, amount;
        std::uint64_t gas;
        std::string feeEth, feeUsd2450;
    };
    // Worked fees: 65000 gas at 1.06 gwei is 68900 gwei, 0.0000689 ETH shown as 0.000069, and at
    // 2450 USD it is 0.168805, shown as 0.1688; 21000 gas gives 0.00002226 ETH, 0.000022, and
    // 0.054537 USD, 0.0545.
    const std::vector<Case> cases = {
        {"USDG", "5", 65000, "0.000069", "0.1688"},
        {"ETH", "0.5", 21000, "0.000022", "0.0545"},
    };
    peers.service.configure([](auto& b) { b.ethPrice = 2450; });
    // force makes the price read again, so 2450 replaces the 3000 from set-up; the gas price is
    // read again too.
    ASSERT_FALSE(h->act("refreshEthPrice", json{{"force", true}}).error);
    ASSERT_FALSE(h->act("refreshGasPrice").error);
    h->runUntil([&] { return h->state().ethPrice == 2450 && h->state().gasPriceGwei == "1.06"; }, "price");
    for (const auto& c : cases) {
        form(c.asset, RECIPIENT, c.amount);
        auto sim = preview();
        EXPECT_EQ(sim.status, "success");
        EXPECT_EQ(sim.gasLimit, c.gas);
        EXPECT_EQ(sim.gasPriceGwei, "1.06");
        EXPECT_EQ(sim.estimatedFeeEth, c.feeEth);
        EXPECT_EQ(sim.estimatedFeeUsd, c.feeUsd2450);
    }

    // A gas price of 0.00 is priced at 1.06, and the record still shows 0.00.
    peers.rpc.configure([](auto& b) { b.gasPrice = "0x0"; });
    ASSERT_FALSE(h->act("refreshGasPrice").error);
    h->runUntil([&] { return h->state().gasPriceGwei == "0.00"; }, "gas price");
    form("USDG", RECIPIENT, "5");
    auto sim = preview();
    EXPECT_EQ(sim.gasPriceGwei, "0.00");
    // Same ETH fee as at 1.06 gwei above, though the record's gas price reads 0.00.
    EXPECT_EQ(sim.estimatedFeeEth, "0.000069");
}

TEST_F(Send, APreviewOfATextThatIsNoPlainNumberGivesTheWarningRecord) {
    // 1.5abc passes the preview's checks but is no plain number, so the preview opens with the
    // warning record.
    form("USDG", RECIPIENT, "1.5abc");
    auto sim = preview();
    EXPECT_EQ(h->state().sendStep, "preview");
    EXPECT_EQ(sim.status, "warning");
    EXPECT_EQ(sim.gasLimit, 65000u);
    // These fee figures are expected although the gas price shown is 1.00 gwei, at which 65000 gas
    // would be 0.000065 ETH.
    EXPECT_EQ(sim.estimatedFeeEth, "0.000069");
    EXPECT_EQ(sim.estimatedFeeUsd, "0.17");
    EXPECT_EQ(sim.message, "Ready to sign and broadcast via 2-of-3 threshold keys.");
    EXPECT_EQ(sim.gasPriceGwei, h->state().gasPriceGwei);

    // Confirming fails on the amount: the step stays at preview, nothing is recorded, and the raw
    // error is logged while the toast gets its friendly form.
    auto toast = confirm();
    EXPECT_EQ(toast.title, "Transfer Failed");
    EXPECT_EQ(toast.message, friendlyError("Value `1.5abc` is not a valid decimal number."));
    EXPECT_EQ(h->state().sendStep, "preview");
    EXPECT_TRUE(h->state().transactions.empty());
    EXPECT_EQ(h->logs.back(), "error Send transaction error: Value `1.5abc` is not a valid decimal number.");
}

TEST_F(Send, ConfirmSendsWithTheChainNonceAndRecordsUnderTheLowerCaseKey) {
    // The chain reports nonce 7, and the submitted operation must carry exactly that.
    peers.rpc.configure([](auto& b) { b.nonce = "0x7"; });
    h->set("isSendOpen", true);
    form("ETH", RECIPIENT, "0.50");
    preview();
    auto toast = confirm();
    ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
    EXPECT_EQ(toast.type, "success");
    EXPECT_EQ(toast.message, "Sent 0.50 ETH to 0x8ba1...BA72");

    auto submits = peers.service.server().receivedAt("POST", "/v1/bundler/userop");
    ASSERT_EQ(submits.size(), 1u);
    auto submitted = json::parse(submits[0].body);
    EXPECT_EQ(submitted["userOp"]["nonce"], "0x7");
    EXPECT_EQ(submitted["userOp"]["sender"], h->state().walletAddress);
    // 262 characters is 0x followed by 130 bytes in hex.
    EXPECT_EQ(submitted["userOp"]["signature"].get<std::string>().size(), 262u);

    const auto& s = h->state();
    ASSERT_EQ(s.transactions.size(), 1u);
    const auto& record = s.transactions[0];
    std::vector<std::string> keysInOrder;
    for (auto& [k, v] : record.items()) keysInOrder.push_back(k);
    // The record's keys are compared in order, not only as a set.
    EXPECT_EQ(keysInOrder, (std::vector<std::string>{"id", "hash", "type", "counterparty", "amount", "asset",
                                                     "timestamp", "status", "via", "sentBlock"}));
    // The record's hash must equal the Keccak-256 of the submitted body, recomputed here from the
    // request the service received.
    EXPECT_EQ(record["hash"], eth::toHex(eth::keccak256(std::string_view(submits[0].body))));
    EXPECT_EQ(record["counterparty"], RECIPIENT);
    EXPECT_EQ(record["amount"], "0.50");
    EXPECT_EQ(record["asset"], "ETH");
    // Accepted by the relay, not yet seen on chain.
    EXPECT_EQ(record["status"], "pending");
    EXPECT_EQ(record["via"], "operation");
    EXPECT_EQ(record["sentBlock"], 16);
    EXPECT_EQ(record["id"], "tx-" + std::to_string(record["timestamp"].get<std::int64_t>()));
    EXPECT_EQ(s.lastTxHash, record["hash"].get<std::string>());
    auto stored = h->store->inner.get(historyKey(s.walletAddress));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, s.transactions.dump());
    // The address has upper-case letters, so the following check would fail if the history had
    // been stored under the unlowered key.
    ASSERT_NE(s.walletAddress, ServiceStandIn::lower(s.walletAddress));
    EXPECT_FALSE(h->store->inner.get("quorvant_transactions_" + s.walletAddress));

    // The form is reset and the dialog closed.
    EXPECT_TRUE(s.sendAmount.empty());
    EXPECT_TRUE(s.sendRecipient.empty());
    EXPECT_EQ(s.sendStep, "form");
    EXPECT_FALSE(s.simulation);
    EXPECT_FALSE(s.isSendOpen);

    // Balances are read again 2500 ms later, not before.
    peers.rpc.server().clearReceived();
    // The clock moves only by hand: after 2499 ms no balance read has been made, and the next 1 ms
    // brings one.
    h->advance(2499);
    auto early = peers.rpc.methods();
    EXPECT_EQ(std::count(early.begin(), early.end(), "eth_getBalance"), 0);
    h->advance(1);
    h->runUntil([&] {
        auto methods = peers.rpc.methods();
        return std::find(methods.begin(), methods.end(), "eth_getBalance") != methods.end();
    }, "refresh after the transfer");
}

// The block the watcher looks from is read beside the nonce, not as a round trip of its own
// before the operation goes out.
TEST_F(Send, TheSentBlockIsReadBesideTheNonce) {
    // The RPC peer holds its nonce answer until a block number request arrives, so the transfer
    // completes only if both reads are in flight together.
    peers.rpc.holdNonceUntil("eth_blockNumber");
    form("USDG", RECIPIENT, "1");
    ASSERT_EQ(confirm().title, "Transfer Complete");
    EXPECT_EQ(peers.rpc.nonceHadCompany(), true);
    EXPECT_EQ(h->state().transactions[0]["sentBlock"], 16);
}

// The chain moves on while the relay holds the operation, which lands in a block after that.
// Looking from the block read before sending, the watcher finds it.
TEST_F(Send, AnOperationIncludedAfterTheChainMovedOnIsConfirmed) {
    // The first submission is held, so the chain's head and the landed operation can be set before
    // the app hears back.
    peers.service.holdNextSubmission();
    form("USDG", RECIPIENT, "1");
    ASSERT_FALSE(h->act("confirmTransfer").error);
    auto submitted = [&] { return peers.service.server().receivedAt("POST", "/v1/bundler/userop"); };
    h->runUntil([&] { return !submitted().empty(); }, "the submission");
    const std::string opHash = eth::toHex(eth::keccak256(std::string_view(submitted()[0].body)));
    peers.rpc.configure([&](auto& b) {
        // Head at 45 and the operation landed at 41: looking from sentBlock 16, the watcher's
        // range takes in block 41.
        b.head = 45;
        b.landed.push_back({opHash, 41, true});
    });
    peers.service.releaseSubmission();
    h->runUntil([&] {
        const auto& list = h->state().transactions;
        return !list.empty() && list[0]["status"] != "pending";
    }, "the watcher's word");
    const auto& record = h->state().transactions[0];
    EXPECT_EQ(record["sentBlock"], 16);
    EXPECT_EQ(record["status"], "confirmed");
    EXPECT_EQ(record["operationHash"], opHash);
    // The confirmed record keeps the operation hash and its hash becomes the Keccak-256 of that
    // operation hash.
    EXPECT_EQ(record["hash"], eth::toHex(eth::keccak256(opHash)));
}

TEST_F(Send, TheFallbackIsTakenOnItsMarkerOnly) {
    struct Case {
        std::string refusal;
        bool fallback;
    };
    // The first three refusals lead to a raw transaction: upper-case BUNDLER_ERROR, code -32601,
    // or the method name in the text. Lower-case bundler_error and a bare positive 32601 do not,
    // and the refusal is shown wrapped in the friendly error.
    const std::vector<Case> cases = {
        {R"({"error":{"code":-32000,"message":"BUNDLER_ERROR: relay offline"}})", true},
        {R"({"error":{"code":-32601,"message":"Method not found"}})", true},
        {R"({"error":"eth_sendUserOperation unavailable"})", true},
        {R"({"error":"bundler_error: relay offline"})", false},
        {R"({"error":{"code":32601}})", false},
    };
    peers.rpc.configure([](auto& b) { b.estimate = "0x5208"; });
    for (const auto& c : cases) {
        peers.service.configure([&](auto& b) {
            b.submitStatus = 400;
            b.submitRefusal = c.refusal;
        });
        // Cleared per case so the raw-transaction and method counts cover only this case.
        peers.rpc.server().clearReceived();
        form("ETH", RECIPIENT, "0.01");
        auto toast = confirm();
        auto raws = peers.rpc.rawTransactions();
        if (c.fallback) {
            ASSERT_EQ(toast.title, "Transfer Complete") << c.refusal << ": " << toast.message;
            ASSERT_EQ(raws.size(), 1u);
            auto methods = peers.rpc.methods();
            // The fallback asks the node to fill the transaction exactly once, and the record's
            // hash is the Keccak-256 of the raw bytes sent.
            EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_fillTransaction"), 1);
            auto raw = eth::parseHex(raws[0]).value();
            EXPECT_EQ(h->state().transactions[0]["hash"], eth::toHex(eth::keccak256(raw)));
            EXPECT_EQ(h->state().lastTxHash, h->state().transactions[0]["hash"].get<std::string>());
        } else {
            EXPECT_EQ(toast.title, "Transfer Failed") << c.refusal;
            EXPECT_EQ(toast.message, friendlyError("Bundler rejected UserOp (400): " + c.refusal));
            EXPECT_TRUE(raws.empty());
        }
    }
}

// The node proposes gas and fees for the fallback; it gets no more than the preview showed
// allows for (here 2 x 21000 gas, 3 x the 1.00 gwei shown).
TEST_F(Send, TheFallbackRefusesWhatThePreviewDidNotAllowFor) {
    struct Case {
        const char* estimate;
        const char* baseFee;
        std::string message;
    };
    // The first estimate comes out one gas over 2 x 21000; the second base fee, times 1.2 plus 1
    // wei, is 3000000001, one wei over 3 x 1.00 gwei.
    const std::vector<Case> cases = {
        {"0xa411", "0x3b9aca00", "Nothing sent: the node's gas limit 42001 is above this transfer's cap of 42000."},
        {"0x5208", "0x9502f900", "Nothing sent: the node's fee 3000000001 wei per gas is above the cap 3000000000."},
    };
    peers.service.configure([](auto& b) {
        b.submitStatus = 400;
        b.submitRefusal = "BUNDLER_ERROR";
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        peers.rpc.configure([&](auto& b) {
            b.estimate = c.estimate;
            b.baseFee = c.baseFee;  // x 1.2 + the priority fee of 1 wei
        });
        form("ETH", RECIPIENT, "0.01");
        // The preview still shows 1.00 gwei, the figure the fee cap is taken from.
        EXPECT_EQ(preview().gasPriceGwei, "1.00");
        // Cleared after the preview so only the confirm's raw transactions are counted.
        peers.rpc.server().clearReceived();
        auto toast = confirm();
        EXPECT_EQ(toast.title, "Transfer Failed");
        EXPECT_EQ(toast.message, c.message);
        // A refused fallback sends nothing raw and records nothing.
        EXPECT_TRUE(peers.rpc.rawTransactions().empty());
        EXPECT_TRUE(h->state().transactions.empty());
    }
}

TEST_F(Send, TwoWalletsInTurnKeepSeparateHistories) {
    form("USDG", RECIPIENT, "3");
    ASSERT_EQ(confirm().title, "Transfer Complete");
    const std::string first = h->state().walletAddress;
    // Set before the second creation; the last check shows it survives the new account, while
    // history is kept per address.
    h->store->inner.set(keys::TOTP_ENROLLED, "true");
    createWallet(*h);  // a second account replaces the first
    const std::string second = h->state().walletAddress;
    ASSERT_NE(first, second);
    EXPECT_TRUE(h->state().transactions.empty());
    // The new wallet's history starts as an empty JSON array, while the first's keeps its one
    // record.
    EXPECT_EQ(h->store->inner.get(historyKey(second)), "[]");
    auto kept = json::parse(h->store->inner.get(historyKey(first)).value());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["amount"], "3");
    EXPECT_EQ(h->store->inner.get(keys::TOTP_ENROLLED), "true");  // one flag for the computer
}

TEST_F(Send, AnAnswerWithoutHashIsRecordedWithoutOne) {
    // The service accepts without a hash; the record then has no hash key at all and lastTxHash
    // stays empty.
    peers.service.configure([](auto& b) { b.submitWithoutHash = true; });
    form("USDG", RECIPIENT, "2");
    auto toast = confirm();
    ASSERT_EQ(toast.title, "Transfer Complete");
    EXPECT_FALSE(h->state().transactions[0].contains("hash"));
    EXPECT_FALSE(h->state().lastTxHash);
}

TEST_F(Send, ASecondSendCarriesTheNextNonce) {
    form("USDG", RECIPIENT, "1");
    ASSERT_EQ(confirm().title, "Transfer Complete");
    // The first send carries nonce 0; raising the chain's nonce to 1 gives the second send its
    // own.
    peers.rpc.configure([](auto& b) { b.nonce = "0x1"; });
    form("USDG", RECIPIENT, "1");
    ASSERT_EQ(confirm().title, "Transfer Complete");
    auto submits = peers.service.server().receivedAt("POST", "/v1/bundler/userop");
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_EQ(json::parse(submits[0].body)["userOp"]["nonce"], "0x0");
    EXPECT_EQ(json::parse(submits[1].body)["userOp"]["nonce"], "0x1");
    EXPECT_EQ(h->state().transactions.size(), 2u);
}

TEST_F(Send, AFailedNonceReadFailsTheTransfer) {
    // With the nonce read failing, no operation is submitted and the transfer fails.
    peers.rpc.configure([](auto& b) { b.nonceFails = true; });
    form("USDG", RECIPIENT, "1");
    auto toast = confirm();
    EXPECT_EQ(toast.title, "Transfer Failed");
    EXPECT_TRUE(peers.service.server().receivedAt("POST", "/v1/bundler/userop").empty());
}

TEST(Simulation, FixedFallBacksForGasPriceAndEthPrice) {
    Peers peers;
    auto store = std::make_shared<FlakyStore>();
    // A stored price of 0 timed at T0 is the price the fee is worked from, and 0 is then priced at
    // 2469.86.
    store->inner.set(keys::ETH_PRICE, "0");
    store->inner.set(keys::ETH_PRICE_TIME, std::to_string(T0));
    Harness h(peers.settings(), store);
    struct Case {
        std::string asset;
        std::uint64_t gas;
        std::string feeEth;
        std::string feeUsd;
    };
    // The stand-in refuses estimates; a price of 0 counts as 2469.86.
    const std::vector<Case> cases = {
        {"USDG", 65000, "0.000069", chain::formatFixed(65000 * 1.06 * 1e-9 * 2469.86, 4)},
        {"ETH", 21000, "0.000022", chain::formatFixed(21000 * 1.06 * 1e-9 * 2469.86, 4)},
    };
    for (const auto& c : cases) {
        json args = {{"recipient", RECIPIENT}, {"amount", "1"}, {"asset", c.asset}};
        // simulateTransfer takes recipient, amount and asset as arguments instead of reading the
        // form.
        ASSERT_FALSE(h.act("simulateTransfer", args).error);
        h.runUntil([&] { return h.state().simulation.has_value(); }, "simulation");
        EXPECT_EQ(h.state().simulation->gasLimit, c.gas);
        EXPECT_EQ(h.state().simulation->estimatedFeeEth, c.feeEth);
        // 65000 x 1.06 gwei x 2469.86 is about 0.1702 USD and 21000 gas about 0.0550, both
        // formatted to 4 places by formatFixed.
        EXPECT_EQ(h.state().simulation->estimatedFeeUsd, c.feeUsd);
        EXPECT_EQ(h.state().simulation->gasPriceGwei, "1.06");
    }
}

}  // namespace
}  // namespace quorvant::app::test
