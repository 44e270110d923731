// What a hostile co-signing service can make the wallet believe: an answer for another chain
// fails the creation, and an account that is not this wallet's is never offered for deposits.
// The chain, not the service, says whose account it is.

#include "tests/app/peers.hpp"

#include "app/state.hpp"
#include "eth/abi.hpp"
#include "eth/hex.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>

namespace quorvant::app::test {
namespace {

using nlohmann::json;

// The owners the controller asked the chain about, per account, in order.
std::vector<std::pair<std::string, std::string>> ownerQuestions(RpcStandIn& rpc) {
    // The selector is the hex of the isOwner signature's selector, built once for all tests and
    // used below as a prefix of the call data.
    static const std::string selector = eth::toHex(eth::selectorOf("isOwner(address)"));
    std::vector<std::pair<std::string, std::string>> out;
    // received() hands back a copy of every recorded request of any method, so non-owner traffic
    // is filtered out here rather than at the server.
    for (const auto& r : rpc.server().received()) {
        auto body = json::parse(r.body);
        if (body.value("method", "") != "eth_call") continue;
        std::string data = body["params"][0].value("data", "");
        // rfind with position 0 is a prefix test: call data that does not begin with the isOwner
        // selector is skipped.
        if (data.rfind(selector, 0) != 0) continue;
        // The call data is the 10-character selector with its 0x, then the address argument
        // left-padded to 32 bytes; skipping 10 + 24 hex characters leaves the 40-character owner,
        // lowercased so checksum case never affects the comparison. The pair's first element is
        // the contract called, the account.
        out.emplace_back(body["params"][0]["to"], ServiceStandIn::lower("0x" + data.substr(10 + 24)));
    }
    return out;
}

// The service registers the wallet on chain 1. The creation fails with one notice, the POST is
// sent only once, the store stays empty and the host keeps no vault key.
TEST(Registration, AnAnswerForAnotherChainFailsTheCreationAndKeepsNothing) {
    Peers peers;
    peers.service.configure([](auto& b) { b.registerChainId = 1; });
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("createAccount").error);
    h.runUntil([&] { return !h.state().isBusy; }, "creation");
    EXPECT_FALSE(h.state().wallet);
    auto failed = h.toastsTitled("Account Creation Failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "The service registered the wallet on chain 1, not Robinhood Chain (4663).");
    EXPECT_EQ(peers.service.server().receivedAt("POST", "/v1/wallets").size(), 1u);  // not retried
    EXPECT_TRUE(h.store->inner.entries().empty());
    EXPECT_FALSE(h.host.vaultKey());

    // An answer that names no chain is this chain's.
    peers.service.configure([](auto& b) { b.registerChainId = nullptr; });
    // Same harness, second attempt: with no chain id in the answer the creation goes through and
    // the check ends verified, so the failed attempt left nothing in the way.
    createWallet(h);
    EXPECT_EQ(h.state().ownerCheck, "verified");
}

TEST(OwnerCheck, CreationAsksForShardAAndShardCAndThenOffersTheQr) {
    Peers peers;
    Harness h(peers.settings());
    createWallet(h);
    const auto& s = h.state();
    EXPECT_EQ(s.ownerCheck, "verified");
    // Shard C's address is derived from the private key the state holds, not read from a stored
    // address.
    auto shardC = wallet::LocalShardSigner::fromPrivateKey(s.shardCKey).address();
    // Both questions go to the new account, shard A's owner first and then shard C's; the vectors
    // are compared whole, so order and count both matter.
    const std::vector<std::pair<std::string, std::string>> asked = {
        {ServiceStandIn::lower(s.walletAddress), ServiceStandIn::lower(s.walletSummary->shardAAddress)},
        {ServiceStandIn::lower(s.walletAddress), ServiceStandIn::lower(shardC)}};
    EXPECT_EQ(ownerQuestions(peers.rpc), asked);
    // The QR is produced on opening Receive only because the check already reads verified.
    h.set("isReceiveOpen", true);
    EXPECT_TRUE(h.state().receiveQr);
}

// The service answers with an account it controls: every deposit through the Receive dialog
// would be its own.
TEST(OwnerCheck, AnAccountThatIsNotThisWalletsIsAnErrorAndReceiveStaysClosed) {
    Peers peers;
    // Both owners of this account are fresh keys unrelated to this wallet, and the service returns
    // it from registration.
    auto theirs = peers.service.addAccount(wallet::LocalShardSigner::create().address(),
                                           wallet::LocalShardSigner::create().address());
    peers.service.configure([&](auto& b) { b.registerAnswersAccount = theirs.address; });
    Harness h(peers.settings());
    createWallet(h);
    // The wallet still takes the service's address; only the chain's answer marks it failed.
    EXPECT_EQ(h.state().walletAddress, theirs.address);
    EXPECT_EQ(h.state().ownerCheck, "failed");
    auto notices = h.toastsTitled("Account Not Verified");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "error");

    // Opening Receive is refused: the flag goes back to false, no QR is built, and the error
    // notice is shown a second time.
    h.set("isReceiveOpen", true);
    EXPECT_FALSE(h.state().isReceiveOpen);
    EXPECT_FALSE(h.state().receiveQr);
    EXPECT_EQ(h.toastsTitled("Account Not Verified").size(), 2u);  // said again on the attempt

    // A Sync asks again; the answer stays no, without a further notice.
    ASSERT_FALSE(h.act("refreshBalances", {{"address", theirs.address}}).error);
    waitSynced(h);
    h.runUntil([&] { return ownerQuestions(peers.rpc).size() == 2; }, "second question");
    // settle lets late work finish, so a further notice would have appeared before the count is
    // checked.
    h.settle();
    EXPECT_EQ(h.state().ownerCheck, "failed");
    EXPECT_EQ(h.toastsTitled("Account Not Verified").size(), 2u);
}

TEST(OwnerCheck, UntilTheChainAnswersTheQrIsWithheldAndEachSyncAsksAgain) {
    Peers peers;
    // Every isOwner call fails at the RPC peer, so the chain gives neither yes nor no.
    peers.rpc.configure([](auto& b) { b.ownerCallFails = true; });
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("createAccount").error);
    // Counts the logged lines that begin with the ownership-check warning, one per unanswered
    // question.
    auto unanswered = [&] {
        std::size_t n = 0;
        for (const auto& line : h.logs) n += line.rfind("warning Account ownership check failed: ", 0) == 0;
        return n;
    };
    h.runUntil([&] { return !h.state().isBusy && unanswered() == 1; }, "creation");
    // An unanswered check stays pending, unlike a no, and brings no notice to the user.
    EXPECT_EQ(h.state().ownerCheck, "pending");
    EXPECT_TRUE(h.toastsTitled("Account Not Verified").empty());

    h.set("isReceiveOpen", true);
    // Unlike the failed case, the dialog does open, but with no QR, and opening it asks the chain
    // once more.
    EXPECT_TRUE(h.state().isReceiveOpen);
    EXPECT_FALSE(h.state().receiveQr);
    h.runUntil([&] { return unanswered() == 2; }, "the question asked again as the dialog opened");
    EXPECT_FALSE(h.state().receiveQr);

    peers.rpc.configure([](auto& b) { b.ownerCallFails = false; });
    // Once calls succeed, the check run by the Sync moves the state to verified, and only then
    // does the QR appear, as a PNG data URL.
    ASSERT_FALSE(h.act("refreshBalances", {{"address", h.state().walletAddress}}).error);
    h.runUntil([&] { return h.state().ownerCheck == "verified"; }, "verification");
    ASSERT_TRUE(h.state().receiveQr);
    EXPECT_EQ(h.state().receiveQr->rfind("data:image/png;base64,", 0), 0u);
}

TEST(OwnerCheck, RestoreAndRecoveryAskForTheDeviceKeyOnly) {
    Peers peers;
    auto device = wallet::LocalShardSigner::create("device");
    auto shardC = wallet::LocalShardSigner::create("recovery");
    auto account = peers.service.addAccount(device.address(), shardC.address());
    {
        Harness h(peers.settings());
        h.host.saveKey(device.privateKey());
        auto& store = h.store->inner;
        store.set(keys::WALLET_ADDRESS, account.address);
        store.set(keys::API_KEY, account.apiKey);
        store.set(keys::SHARD_B_ADDRESS, account.shardB.address());
        store.set(keys::SHARD_C_ADDRESS, shardC.address());
        h.controller->start();
        h.runUntil([&] { return h.state().ownerCheck == "verified"; }, "restore");
        // On restore only the device key held by the host is asked about; shard C is not
        // questioned.
        const std::vector<std::pair<std::string, std::string>> asked = {
            {ServiceStandIn::lower(account.address), ServiceStandIn::lower(device.address())}};
        EXPECT_EQ(ownerQuestions(peers.rpc), asked);
    }
    // Clears restore's questions so recovery's are compared on their own.
    peers.rpc.server().clearReceived();
    Harness h(peers.settings());
    // Recovery from the address, the shard C key and a code yields a new shard A, different from
    // the device key, and only that one is asked about.
    h.set("recoverAddress", account.address);
    h.set("recoverShardCKey", shardC.privateKey());
    h.set("recoverCode", "123456");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return h.state().ownerCheck == "verified"; }, "recovery");
    const std::vector<std::pair<std::string, std::string>> asked = {
        {ServiceStandIn::lower(account.address), ServiceStandIn::lower(h.state().walletSummary->shardAAddress)}};
    EXPECT_EQ(ownerQuestions(peers.rpc), asked);
    EXPECT_NE(h.state().walletSummary->shardAAddress, device.address());
}

}  // namespace
}  // namespace quorvant::app::test
