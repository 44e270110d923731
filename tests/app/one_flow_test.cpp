// One flow at a time: a double click reaches the controller before the page sees any busy
// flag, so the controller itself refuses a second start. And a transfer that waits while the
// wallet changes under it finishes with what it started with.

#include "tests/app/peers.hpp"

#include "app/state.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvant::app::test {
namespace {

using nlohmann::json;

// The transfer target in these tests; the last test also looks for it in a history record's
// counterparty and in the send form.
const std::string RECIPIENT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

// Each case gets its own Peers and Harness, so no flow, request log or wallet carries over from
// the case before.
TEST(OneFlowAtATime, ASecondStartIsRefusedAndOnlyOneRequestGoesOut) {
    // prepare brings the harness to where the action may start, path is the POST endpoint that
    // must be hit exactly once, and refusal is the exact error text the second call must get.
    struct Case {
        const char* action;
        std::function<void(Peers&, Harness&)> prepare;
        const char* path;  // the request the flow sends once
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {"createAccount", [](Peers&, Harness&) {}, "/v1/wallets", "A transfer or an account creation is already running"},
        {"confirmTransfer",
         [](Peers& peers, Harness& h) {
             peers.rpc.configure([](auto& b) { b.ethBalanceWei = "0xde0b6b3a7640000"; });  // 1 ETH
             createWallet(h);
             // Waits for the formatted balance and for syncing to end before the send form is
             // filled in.
             h.runUntil([&] { return h.state().ethBalance == "1.0000" && !h.state().isSyncing; }, "balance");
             h.set("sendAssetChoice", "ETH");
             h.set("sendRecipient", RECIPIENT);
             h.set("sendAmount", "0.1");
         },
         "/v1/bundler/userop", "A transfer or an account creation is already running"},
        {"submitRecovery",
         [](Peers& peers, Harness& h) {
             // The service knows the account by a fresh device signer's address and this recovery
             // signer's address, so only shardC's key must be entered.
             auto shardC = wallet::LocalShardSigner::create("recovery");
             auto account = peers.service.addAccount(wallet::LocalShardSigner::create().address(), shardC.address());
             h.set("recoverAddress", account.address);
             h.set("recoverShardCKey", shardC.privateKey());
             h.set("recoverCode", "123456");
         },
         "/recover", "A recovery is already running"},
        {"confirmTotpPairing",
         [](Peers&, Harness& h) {
             createWallet(h);
             h.set("pairingCode", "123456");
         },
         "/totp/confirm", "A pairing confirmation is already running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Peers peers;
        Harness h(peers.settings());
        c.prepare(peers, h);
        // Drops requests sent during prepare, such as createWallet's registration, so that only
        // the two calls below are counted.
        peers.service.server().clearReceived();
        // Both calls are made before the loop runs, so the second one sees the first flow already
        // started.
        auto [first, second] = h.actTwice(c.action);
        EXPECT_FALSE(first.error);
        EXPECT_EQ(second.error, std::optional<std::string>(c.refusal));
        // Each case raises a different busy flag, so the wait needs all three clear whichever flow
        // ran.
        h.runUntil([&] {
            const auto& s = h.state();
            return !s.isBusy && !s.isRecovering && !s.isConfirmingTotp;
        }, "the one flow");
        EXPECT_EQ(peers.service.server().receivedAt("POST", c.path).size(), 1u);
        // Once it has ended, the flow can start again.
        EXPECT_FALSE(h.act(c.action).error);
        // Lets the repeated flow finish so the case ends with nothing running before h and peers
        // are destroyed.
        h.runUntil([&] {
            const auto& s = h.state();
            return !s.isBusy && !s.isRecovering && !s.isConfirmingTotp;
        }, "the next flow");
    }
}

TEST(OneFlowAtATime, CreationWaitsForARunningTransfer) {
    Peers peers;
    peers.rpc.configure([](auto& b) { b.ethBalanceWei = "0xde0b6b3a7640000"; });
    Harness h(peers.settings());
    createWallet(h);
    h.runUntil([&] { return h.state().ethBalance == "1.0000" && !h.state().isSyncing; }, "balance");
    h.set("sendAssetChoice", "ETH");
    h.set("sendRecipient", RECIPIENT);
    h.set("sendAmount", "0.1");
    // The bundler keeps its reply back, so the transfer stays busy until releaseSubmission.
    peers.service.holdNextSubmission();
    ASSERT_FALSE(h.act("confirmTransfer").error);
    // Waits until the held request has reached the server, so the transfer is surely in flight
    // when creation is tried.
    h.runUntil([&] { return !peers.service.server().receivedAt("POST", "/v1/bundler/userop").empty(); }, "submission");
    EXPECT_EQ(h.act("createAccount").error, std::optional<std::string>("A transfer or an account creation is already running"));
    peers.service.releaseSubmission();
    h.runUntil([&] { return !h.state().isBusy; }, "transfer");
    // The request log was never cleared here, so the one expected registration is createWallet's;
    // a creation let through would add a second.
    std::size_t registrations = 0;
    for (const auto& r : peers.service.server().received()) registrations += r.path == "/v1/wallets";
    EXPECT_EQ(registrations, 1u);
}

// The wallet is reset and another account recovered while the bundler holds the transfer; the
// bundler then refuses it with the fallback's marker.
TEST(TransferDuringAWalletChange, SignsAndRecordsWithTheSendingWallet) {
    Peers peers;
    peers.rpc.configure([](auto& b) {
        b.ethBalanceWei = "0xde0b6b3a7640000";
        b.estimate = "0x5208";
    });
    Harness h(peers.settings());
    createWallet(h);
    h.runUntil([&] { return h.state().ethBalance == "1.0000" && !h.state().isSyncing; }, "balance");
    // Sender and device address are taken before the reset, so they can be checked after the
    // recovered wallet has replaced them.
    const std::string sender = h.state().walletAddress;
    const std::string senderDevice = h.state().walletSummary->shardAAddress;

    h.set("sendAssetChoice", "ETH");
    h.set("sendRecipient", RECIPIENT);
    h.set("sendAmount", "0.1");
    peers.service.configure([](auto& b) {
        b.submitStatus = 500;
        b.submitRefusal = "{\"error\":\"BUNDLER_ERROR\"}";
    });
    // The refusal is configured before the hold, so the held submission is the one refused once
    // released.
    peers.service.holdNextSubmission();
    ASSERT_FALSE(h.act("confirmTransfer").error);
    h.runUntil([&] { return !peers.service.server().receivedAt("POST", "/v1/bundler/userop").empty(); }, "submission");
    peers.service.configure([](auto& b) { b.submitStatus = 200; });

    ASSERT_FALSE(h.act("resetWallet").error);
    h.runUntil([&] { return !h.state().wallet; }, "reset");
    auto shardC = wallet::LocalShardSigner::create("recovery");
    auto other = peers.service.addAccount(wallet::LocalShardSigner::create().address(), shardC.address());
    h.set("recoverAddress", other.address);
    h.set("recoverShardCKey", shardC.privateKey());
    h.set("recoverCode", "123456");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.state().isRecovering; }, "recovery");
    ASSERT_TRUE(h.state().wallet);
    const std::string shownDevice = h.state().walletSummary->shardAAddress;
    // The device addresses must differ, or the from-address check below could not tell the wallets
    // apart.
    ASSERT_NE(shownDevice, senderDevice);
    // Keeps only RPC requests sent after the release, which come from the fallback.
    peers.rpc.server().clearReceived();

    peers.service.releaseSubmission();
    h.runUntil([&] { return !h.state().isBusy; }, "transfer");
    // On failure, prints the newest toast's message to show why.
    ASSERT_FALSE(h.toastsTitled("Transfer Complete").empty()) << h.state().toasts.back().message;

    // The fallback went out from the sending wallet's device address.
    ASSERT_EQ(peers.rpc.rawTransactions().size(), 1u);
    // eth_getTransactionCount takes the sending address as its first parameter, so each call shows
    // which device the fallback used.
    std::vector<std::string> fromAddresses;
    for (const auto& r : peers.rpc.server().received()) {
        auto body = json::parse(r.body);
        if (body["method"] == "eth_getTransactionCount") fromAddresses.push_back(body["params"][0]);
    }
    EXPECT_EQ(fromAddresses, std::vector<std::string>{senderDevice});

    // Its record went to the sending account's history, not to the one on screen.
    auto stored = h.store->inner.get(historyKey(sender));
    // The record is read through inner, bypassing FlakyStore's failure sets.
    ASSERT_TRUE(stored);
    auto list = json::parse(*stored);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["counterparty"], RECIPIENT);
    // state().transactions holds the on-screen wallet's history, which must stay empty.
    EXPECT_TRUE(h.state().transactions.empty());
    // A missing history counts as an empty list through value_or.
    EXPECT_FALSE(h.store->inner.get(historyKey(other.address)).value_or("[]").find(RECIPIENT) != std::string::npos);
    EXPECT_EQ(h.state().sendRecipient, RECIPIENT);  // the form on screen is the new wallet's
}

}  // namespace
}  // namespace quorvant::app::test
