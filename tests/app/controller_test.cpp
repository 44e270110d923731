// The controller's frame: view actions, the published state and its patches, notices, the
// clock and the splash, and the restore of a saved wallet.

#include "tests/app/peers.hpp"

#include "app/messages.hpp"
#include "app/state.hpp"
#include "platform/atomic_file.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

namespace quorvant::app::test {
namespace {

using nlohmann::json;

TEST(ViewActions, ReadyAnswersTheWholeStateWithoutKeys) {
    Peers peers;
    Harness h(peers.settings());
    auto reply = h.act("ready");
    ASSERT_FALSE(reply.error);
    const json& s = reply.result;
    EXPECT_TRUE(s["wallet"].is_null());
    EXPECT_FALSE(s.contains("shardAKey"));
    EXPECT_FALSE(s.contains("apiKey"));
    // With nothing cached, the price starts at 2450, the same default used when storage cannot be
    // read.
    EXPECT_EQ(s["ethPrice"], 2450.0);
    EXPECT_EQ(s["lastSyncTime"], T0);
    EXPECT_EQ(s["utcClock"], utcClockText(T0));
    EXPECT_EQ(s["totalUsd"], 0.0);
    // The explorer link is built from the service base URL with /explorer appended.
    EXPECT_EQ(s["explorerBaseUrl"], peers.service.url() + "/explorer");
}

// The table the page's types and its tests' fake bridge are checked against: the controller
// must answer every action in it, with the type it lists, and take every field it lists.
TEST(ViewActions, AnswerAsTheSharedTableSays) {
    // VIEW_ACTIONS_TABLE is the path of the shared JSON table, supplied to the test build.
    std::ifstream file(VIEW_ACTIONS_TABLE);
    ASSERT_TRUE(file) << VIEW_ACTIONS_TABLE;
    const json table = json::parse(file);
    ASSERT_FALSE(table.at("actions").empty());
    Peers peers;
    Harness h(peers.settings());
    // Every action runs on one harness in table order with the table's arguments, so later actions
    // see the state that earlier ones left.
    for (const auto& [action, entry] : table.at("actions").items()) {
        auto reply = h.act(action, entry.at("args"));
        ASSERT_FALSE(reply.error) << action << ": " << *reply.error;
        const std::string type = entry.at("reply");
        if (type == "null") {
            EXPECT_TRUE(reply.result.is_null()) << action << ": " << reply.result.dump();
        } else if (type == "boolean") {
            EXPECT_TRUE(reply.result.is_boolean()) << action << ": " << reply.result.dump();
        } else {
            // Any reply type other than null or boolean must be "state", a full state object
            // carrying wallet and toasts.
            ASSERT_EQ(type, "state") << action;
            EXPECT_TRUE(reply.result.is_object() && reply.result.contains("wallet") && reply.result.contains("toasts"))
                << action;
        }
    }
    // Every settable field listed in the table must accept the table's sample value.
    for (const auto& [field, value] : table.at("settable").items()) {
        EXPECT_FALSE(h.act("set", json{{"field", field}, {"value", value}}).error) << field;
    }
}

TEST(ViewActions, UnknownActionsAndMalformedArgumentsAreRefused) {
    Peers peers;
    Harness h(peers.settings());
    EXPECT_EQ(h.act("launchRockets").error, "Command launchRockets not found");
    // Host command names, such as the vault's, are not view actions and are refused like any
    // unknown name.
    EXPECT_EQ(h.act("save_shard_a", json{{"key", "0x00"}}).error, "Command save_shard_a not found");
    EXPECT_EQ(h.act("dismissToast", json::array()).error, "Invalid arguments for dismissToast");
    EXPECT_EQ(h.act("copyToClipboard", json{{"text", "x"}}).error, "Invalid arguments for copyToClipboard");
    // notify accepts the types info, error and success used elsewhere, but refuses warning.
    EXPECT_EQ(h.act("notify", json{{"type", "warning"}, {"title", "t"}, {"message", "m"}}).error,
              "Invalid arguments for notify");
    // The amount must arrive as text; a number is refused.
    EXPECT_EQ(h.act("simulateTransfer", json{{"recipient", "0x"}, {"amount", 1}, {"asset", "ETH"}}).error,
              "Invalid arguments for simulateTransfer");
    // Refused calls raise no notices.
    EXPECT_TRUE(h.state().toasts.empty());
}

TEST(ViewActions, SetTakesOnlyTheFieldsTheViewsOwn) {
    Peers peers;
    Harness h(peers.settings());
    struct Refused {
        std::string field;
        json value;
        std::string error;
    };
    // Fields the controller owns are refused with "cannot be set". View fields given a value of
    // the wrong type or outside their allowed range are refused with "Invalid value".
    const std::vector<Refused> refused = {
        {"wallet", nullptr, "Field wallet cannot be set"},
        {"shardAKey", "0x01", "Field shardAKey cannot be set"},
        {"apiKey", "k", "Field apiKey cannot be set"},
        {"walletAddress", "0xabc", "Field walletAddress cannot be set"},
        {"isBusy", true, "Field isBusy cannot be set"},
        {"totpEnrolled", true, "Field totpEnrolled cannot be set"},
        {"transactions", json::array(), "Field transactions cannot be set"},
        {"ethBalance", "100.0000", "Field ethBalance cannot be set"},
        {"shardCKey", "0x01", "Field shardCKey cannot be set"},
        {"activeView", "settings", "Invalid value for activeView"},
        {"isSendOpen", "yes", "Invalid value for isSendOpen"},
        {"openFaqIndex", 2, "Invalid value for openFaqIndex"},
        {"sendAssetChoice", "BTC", "Invalid value for sendAssetChoice"},
        {"sendStep", "done", "Invalid value for sendStep"},
        {"sendAmount", 5, "Invalid value for sendAmount"},
        {"totpSecret", "ABC", "Invalid value for totpSecret"},
    };
    for (const auto& r : refused) {
        json args = {{"field", r.field}, {"value", r.value}};
        EXPECT_EQ(h.act("set", args).error, r.error) << r.field;
    }
    // A set without a field name is refused as malformed arguments.
    EXPECT_EQ(h.act("set", json{{"value", 1}}).error, "Invalid arguments for set");
    EXPECT_EQ(h.state().activeView, "wallet");
    EXPECT_EQ(h.state().sendAssetChoice, "USDG");

    h.set("activeView", "shards");
    h.set("openFaqIndex", 1);
    h.set("sendAssetChoice", "ETH");
    h.set("sendRecipient", "0xabc");
    h.set("recoverCode", "123456");
    h.set("revealShardCKey", true);
    // Setting null clears the optional FAQ index, while 2 was refused above and 1 was accepted.
    h.set("openFaqIndex", nullptr);
    EXPECT_EQ(h.state().activeView, "shards");
    EXPECT_EQ(h.state().sendAssetChoice, "ETH");
    EXPECT_EQ(h.state().sendRecipient, "0xabc");
    EXPECT_EQ(h.state().recoverCode, "123456");
    EXPECT_TRUE(h.state().revealShardCKey);
    EXPECT_FALSE(h.state().openFaqIndex);
}

TEST(Publishing, OneTurnGivesOnePatchOfTheChangedFields) {
    Peers peers;
    Harness h(peers.settings());
    // The send step is moved off "form" first, so that opening the dialog visibly changes two
    // fields.
    h.set("sendStep", "preview");
    h.host.patches.clear();
    ASSERT_FALSE(h.act("openSendDialog").error);
    h.settle();
    // All changes made within one turn go out together as a single patch that holds only the
    // changed keys.
    ASSERT_EQ(h.host.patches.size(), 1u);
    const json& patch = h.host.patches[0];
    std::set<std::string> keys;
    for (auto& [k, v] : patch.items()) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"sendStep", "isSendOpen"}));
    EXPECT_EQ(patch["sendStep"], "form");
    EXPECT_EQ(patch["isSendOpen"], true);

    // A set that changes nothing publishes nothing.
    h.host.patches.clear();
    // isSendOpen is already true, so this set changes nothing and publishes no patch.
    h.set("isSendOpen", true);
    h.settle();
    EXPECT_TRUE(h.host.patches.empty());
}

TEST(Notices, CarryRandomIdsAndLeaveAfterFourSeconds) {
    Peers peers;
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("notify", json{{"type", "info"}, {"title", "A"}, {"message", "first"}}).error);
    ASSERT_FALSE(h.act("notify", json{{"type", "info"}, {"title", "A"}, {"message", "first"}}).error);
    h.advance(1000);
    ASSERT_FALSE(h.act("notify", json{{"type", "error"}, {"title", "B"}, {"message", ""}}).error);
    ASSERT_EQ(h.state().toasts.size(), 3u);
    // Ids are "toast-", the millisecond time, "-" and four characters from 0-9 and a-z.
    const std::regex idForm("toast-(\\d+)-[0-9a-z]{4}");
    std::smatch m;
    const std::string firstId = h.state().toasts[0].id;
    ASSERT_TRUE(std::regex_match(firstId, m, idForm)) << firstId;
    EXPECT_EQ(m[1].str(), std::to_string(T0));
    // Raised within the same millisecond, told apart by the random part (a 1 in 36^4 collision
    // would make this fail; the ids are drawn from the system's random source).
    EXPECT_NE(h.state().toasts[0].id, h.state().toasts[1].id);
    // The first 20 characters are "toast-" (6), a 13-digit time and "-". Both ids share them, so
    // both were raised at T0.
    EXPECT_EQ(h.state().toasts[0].id.substr(0, 20), h.state().toasts[1].id.substr(0, 20));

    // Each notice lives 4000 ms: the two raised at T0 leave at T0+4000, and B, raised at T0+1000,
    // leaves at T0+5000.
    h.advance(2999);  // 3999 ms after the first two
    EXPECT_EQ(h.state().toasts.size(), 3u);
    h.advance(1);
    ASSERT_EQ(h.state().toasts.size(), 1u);
    EXPECT_EQ(h.state().toasts[0].title, "B");
    h.advance(1000);
    EXPECT_TRUE(h.state().toasts.empty());
}

TEST(Notices, DismissRemovesAtOnceAndTheLateTimerFindsNothing) {
    Peers peers;
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("notify", json{{"type", "success"}, {"title", "One"}, {"message", "m"}}).error);
    h.advance(2000);
    ASSERT_FALSE(h.act("notify", json{{"type", "success"}, {"title", "Two"}, {"message", "m"}}).error);
    std::string first = h.state().toasts[0].id;
    // Dismissing an id that no notice has is ignored.
    ASSERT_FALSE(h.act("dismissToast", json{{"id", "toast-0-zzzz"}}).error);
    EXPECT_EQ(h.state().toasts.size(), 2u);
    ASSERT_FALSE(h.act("dismissToast", json{{"id", first}}).error);
    ASSERT_EQ(h.state().toasts.size(), 1u);
    // The dismissed notice's timer fires at T0+4000 and removes nothing else. "Two", raised at
    // T0+2000, stays until T0+6000.
    h.advance(2000);  // the dismissed one's timer fires: nothing else leaves
    ASSERT_EQ(h.state().toasts.size(), 1u);
    EXPECT_EQ(h.state().toasts[0].title, "Two");
    h.advance(2000);
    EXPECT_TRUE(h.state().toasts.empty());
}

TEST(Notices, CopyGoesToTheClipboardWithItsNotice) {
    Peers peers;
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("copyToClipboard", json{{"text", "0xfeed"}, {"label", "Wallet address"}}).error);
    ASSERT_EQ(h.host.clipboard, std::vector<std::string>{"0xfeed"});
    ASSERT_EQ(h.state().toasts.size(), 1u);
    EXPECT_EQ(h.state().toasts[0].type, "success");
    EXPECT_EQ(h.state().toasts[0].title, "Copied");
    // The message is "<label> copied to clipboard".
    EXPECT_EQ(h.state().toasts[0].message, "Wallet address copied to clipboard");
}

TEST(StartUp, ClockSplashAndHealthPingWithoutAWallet) {
    Peers peers;
    Harness h(peers.settings());
    h.controller->start();
    // Start-up pings the service's health endpoint even without a wallet.
    h.runUntil([&] { return !peers.service.server().receivedAt("GET", "/health").empty(); }, "health ping");
    h.settle();
    EXPECT_FALSE(h.state().wallet);
    EXPECT_TRUE(h.state().showSplash);
    // The only host command issued at start is the vault read.
    EXPECT_EQ(h.host.commands, std::vector<std::string>{"load_shard_a"});

    // The UTC clock text is refreshed every 1000 ms.
    h.advance(1000);
    EXPECT_EQ(h.state().utcClock, utcClockText(T0 + 1000));
    // The splash hides at exactly T0+1500.
    h.advance(499);
    EXPECT_TRUE(h.state().showSplash);
    h.advance(1);
    EXPECT_FALSE(h.state().showSplash);
    h.advance(1000);
    EXPECT_EQ(h.state().utcClock, utcClockText(T0 + 2500));
}

class Restore : public ::testing::Test {
protected:
    // A wallet registered with the service, its keys stored as a previous run left them.
    void storeWallet(Harness& h, const std::string& apiKey) {
        // Both keys are generated fresh. Only the service learns their addresses; the device key
        // goes to the vault and Shard C's old key goes to storage.
        auto device = wallet::LocalShardSigner::create("device");
        auto shardC = wallet::LocalShardSigner::create("recovery");
        account = peers.service.addAccount(device.address(), shardC.address());
        h.host.saveKey(device.privateKey());
        deviceKey = device.privateKey();
        auto& store = h.store->inner;
        store.set(keys::WALLET_ADDRESS, account.address);
        store.set(keys::API_KEY, apiKey);
        store.set(keys::SHARD_B_ADDRESS, account.shardB.address());
        store.set(keys::SHARD_C_ADDRESS, shardC.address());
        // Shard C's private key is stored under a legacy key; restore must remove it.
        store.set(keys::OLD_SHARD_C_KEY, shardC.privateKey());
    }

    Peers peers;
    ServiceStandIn::Account account;
    std::string deviceKey;
};

TEST_F(Restore, ASavedWalletIsLoadedAndItsBalancesRead) {
    peers.rpc.configure([](auto& b) {
        b.ethBalanceWei = "0x112210f47de98115";  // 1.234567890123456789 ETH
        b.usdgUnits = "0x3ed";                    // 1005 units
    });
    Harness h(peers.settings());
    storeWallet(h, "stored-api-key");
    h.store->inner.set(historyKey(account.address), R"([{"id":"tx-1","type":"send"}])");
    h.controller->start();
    h.runUntil([&] { return h.state().wallet && h.state().ethBalance != "0.0000"; }, "restore");
    // After the wallet appears, the balance sync still has to finish.
    h.runUntil([&] { return !h.state().isSyncing; }, "balances");
    const auto& s = h.state();
    EXPECT_EQ(s.walletAddress, account.address);
    EXPECT_EQ(s.apiKey, "stored-api-key");
    EXPECT_EQ(s.shardAKey, deviceKey);
    EXPECT_TRUE(s.shardCKey.empty());
    // The balance is shown with four decimals, so 1.234567890123456789 rounds to 1.2346.
    EXPECT_EQ(s.ethBalance, "1.2346");
    // The Secrets test shows 1000000 units as 1.00. 1005 units are then 0.001005, which rounds to
    // 0.00.
    EXPECT_EQ(s.usdgBalance, "0.00");
    ASSERT_EQ(s.transactions.size(), 1u);
    EXPECT_EQ(s.walletSummary->shardBAddress, account.shardB.address());
    // The service host shown in the summary is the service URL's host.
    EXPECT_EQ(s.walletSummary->serviceHost, "127.0.0.1");
    EXPECT_FALSE(h.store->inner.get(keys::OLD_SHARD_C_KEY));
    EXPECT_EQ(peers.service.server().receivedAt("GET", "/health").size(), 1u);
    // The device key stays in the vault only.
    for (const auto& [key, value] : h.store->inner.entries()) EXPECT_EQ(value.find(deviceKey), std::string::npos) << key;
}

TEST_F(Restore, AnEmptyApiKeyLeavesTheWelcomeAndTheKeys) {
    Harness h(peers.settings());
    storeWallet(h, "");
    h.controller->start();
    // The vault read command has been issued, so start-up has reached the restore.
    h.runUntil([&] { return !h.host.commands.empty(); }, "vault read");
    // Past the 1500 ms splash, the welcome screen stays because restore needs a non-empty API key.
    h.advance(1500);
    EXPECT_FALSE(h.state().wallet);
    EXPECT_TRUE(h.state().walletAddress.empty());
    EXPECT_EQ(h.store->inner.get(keys::WALLET_ADDRESS), account.address);
    EXPECT_TRUE(h.store->inner.get(keys::OLD_SHARD_C_KEY));
    // An empty API key is not an error: nothing is logged and storage is untouched.
    EXPECT_TRUE(h.logs.empty());
}

TEST_F(Restore, AKeyThatDoesNotParseIsLoggedAndNothingChanges) {
    Harness h(peers.settings());
    storeWallet(h, "stored-api-key");
    // The vault now holds text that does not parse as a private key.
    h.host.saveKey("0xnot-a-key");
    h.controller->start();
    h.runUntil([&] { return !h.logs.empty(); }, "log line");
    EXPECT_FALSE(h.state().wallet);
    EXPECT_EQ(h.logs[0].rfind("error Failed to load saved wallet: ", 0), 0u) << h.logs[0];
    // Neither the log nor the notice repeats the bad key text.
    EXPECT_EQ(h.logs[0].find("0xnot-a-key"), std::string::npos);
    const auto notices = h.toastsTitled("Saved Wallet Not Opened");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, "error");
    EXPECT_EQ(notices[0].message.find("0xnot-a-key"), std::string::npos);
    EXPECT_TRUE(h.store->inner.get(keys::API_KEY));
}

// The keyring stays locked (the unlock prompt was dismissed): the wallet does not open, the user
// is told why, and neither the key nor the records are touched.
TEST_F(Restore, ALockedKeyringIsReportedAndNothingIsReplaced) {
    Harness h(peers.settings());
    storeWallet(h, "stored-api-key");
    // The sealed vault bytes and the stored entries are read before start, so both can be compared
    // after the failed restore.
    const auto sealedBefore = platform::readWholeFile(h.host.dataDir() / vault::VAULT_FILE_NAME);
    const auto storedBefore = h.store->inner.entries();
    h.host.credentials.locked = true;
    h.controller->start();
    h.runUntil([&] { return !h.logs.empty(); }, "log line");
    h.settle();
    EXPECT_FALSE(h.state().wallet);
    EXPECT_EQ(h.logs[0], "error Failed to load saved wallet: Failed to read keystore file: the credential store is locked");
    const auto notices = h.toastsTitled("Saved Wallet Not Opened");
    ASSERT_EQ(notices.size(), 1u);
    // The notice begins with the cause, followed by ". " and more text.
    EXPECT_EQ(notices[0].message.rfind("Failed to read keystore file: the credential store is locked. ", 0), 0u)
        << notices[0].message;
    EXPECT_EQ(platform::readWholeFile(h.host.dataDir() / vault::VAULT_FILE_NAME), sealedBefore);
    for (const auto& [key, value] : storedBefore) EXPECT_EQ(h.store->inner.get(key), value) << key;
    // After unlocking, the vault still yields the original device key, so the failed read did not
    // replace it.
    h.host.credentials.locked = false;
    EXPECT_EQ(h.host.vaultKey(), deviceKey);
}

TEST_F(Restore, AHistoryThatIsNotJsonShowsEmptyAndStaysUntouched) {
    Harness h(peers.settings());
    storeWallet(h, "stored-api-key");
    h.store->inner.set(historyKey(account.address), "[{broken");
    h.controller->start();
    h.runUntil([&] { return static_cast<bool>(h.state().wallet); }, "restore");
    EXPECT_TRUE(h.state().transactions.empty());
    // A history that does not parse is shown as empty but is left in storage as it was.
    EXPECT_EQ(h.store->inner.get(historyKey(account.address)), "[{broken");
}

TEST(FirstDrawing, StoredFlagAndPriceAndUnreadableStorage) {
    Peers peers;
    {
        auto store = std::make_shared<FlakyStore>();
        store->inner.set(keys::TOTP_ENROLLED, "true");
        store->inner.set(keys::ETH_PRICE, "3125.5");
        // The price time is read as milliseconds and kept as a number.
        store->inner.set(keys::ETH_PRICE_TIME, "1700000000000");
        Harness h(peers.settings(), store);
        EXPECT_TRUE(h.state().totpEnrolled);
        EXPECT_EQ(h.state().ethPrice, 3125.5);
        EXPECT_EQ(h.state().ethPriceTime, 1700000000000);
    }
    {
        auto store = std::make_shared<FlakyStore>();
        // With every read failing, state falls back to no pairing flag, a price of 2450 and a
        // price time of 0.
        store->failAll = true;
        Harness h(peers.settings(), store);
        EXPECT_FALSE(h.state().totpEnrolled);
        EXPECT_EQ(h.state().ethPrice, 2450);
        EXPECT_EQ(h.state().ethPriceTime, 0);
    }
    {
        auto store = std::make_shared<FlakyStore>();
        // Only the exact text "true" marks the pairing as done; "TRUE" does not.
        store->inner.set(keys::TOTP_ENROLLED, "TRUE");
        Harness h(peers.settings(), store);
        EXPECT_FALSE(h.state().totpEnrolled);
    }
}

TEST(ReceiveQr, DrawnWhenTheDialogOpensWithAnAddress) {
    Peers peers;
    Harness h(peers.settings());
    h.set("isReceiveOpen", true);
    // Opening the dialog without an address draws nothing.
    EXPECT_FALSE(h.state().receiveQr);  // no address yet
    h.set("isReceiveOpen", false);
    createWallet(h);
    // Creating a wallet while the dialog is closed does not draw the code; opening the dialog
    // does.
    EXPECT_FALSE(h.state().receiveQr);
    h.set("isReceiveOpen", true);
    ASSERT_TRUE(h.state().receiveQr);
    EXPECT_EQ(h.state().receiveQr->rfind("data:image/png;base64,", 0), 0u);
    h.set("isReceiveOpen", false);
    EXPECT_TRUE(h.state().receiveQr);  // kept when the dialog closes
}

}  // namespace
}  // namespace quorvant::app::test

namespace quorvant::app::test {
namespace {

// Counts how many times the node was asked for the given method, out of every request it recorded.
std::size_t countMethod(RpcStandIn& rpc, const std::string& method) {
    auto methods = rpc.methods();
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
}

TEST(PriceTimer, ANewPriceRestartsTheThirtySecondTimer) {
    Peers peers;
    Harness h(peers.settings());
    h.controller->start();
    // One gas price read comes from start and one from the restart that the new price of 3000
    // triggers.
    h.runUntil([&] { return h.state().ethPrice == 3000 && countMethod(peers.rpc, "eth_gasPrice") == 2; }, "first price");
    h.settle();
    // The restart after the new price reads the gas price again at once; its price read finds
    // the cache fresh and sends nothing.
    EXPECT_EQ(peers.service.server().receivedAt("GET", "/api/v3/simple/price").size(), 1u);
    EXPECT_EQ(h.state().ethPriceTime, T0);
    EXPECT_EQ(h.store->inner.get(keys::ETH_PRICE), "3000");
    EXPECT_EQ(h.store->inner.get(keys::ETH_PRICE_TIME), std::to_string(T0));

    // At T0+29999 the timer has not fired: still two gas reads.
    h.advance(29999);
    EXPECT_EQ(countMethod(peers.rpc, "eth_gasPrice"), 2u);
    peers.service.configure([](auto& b) { b.ethPrice = 3100; });
    // The tick at T0+30000 reads the price again, this time answered with 3100.
    h.advance(1);
    // The tick's gas read and the restart's: one read when the first is still under way (they
    // are never two at once), else two.
    h.runUntil([&] { return h.state().ethPrice == 3100 && countMethod(peers.rpc, "eth_gasPrice") >= 3; }, "the tick and the restart after a new price");
    h.settle();
    // At most four reads: the restart's read may fold into the tick's if that one is still under
    // way.
    EXPECT_LE(countMethod(peers.rpc, "eth_gasPrice"), 4u);
    EXPECT_EQ(peers.service.server().receivedAt("GET", "/api/v3/simple/price").size(), 2u);
    // The price time is the moment of the tick that brought 3100.
    EXPECT_EQ(h.state().ethPriceTime, T0 + 30000);

    // An answer that is no price changes nothing and does not restart the timer.
    peers.service.configure([](auto& b) { b.ethPrice = 0; });
    const std::size_t gasReads = countMethod(peers.rpc, "eth_gasPrice");
    h.advance(30000);
    h.runUntil([&] { return peers.service.server().receivedAt("GET", "/api/v3/simple/price").size() == 3; }, "the tick after a refused price");
    h.runUntil([&] { return countMethod(peers.rpc, "eth_gasPrice") == gasReads + 1; }, "gas read");
    h.settle();
    EXPECT_EQ(countMethod(peers.rpc, "eth_gasPrice"), gasReads + 1);
    EXPECT_EQ(h.state().ethPrice, 3100);
}

TEST(Secrets, NeverInTheLogOrThePublishedState) {
    Peers peers;
    Harness h(peers.settings());
    h.controller->start();
    createWallet(h);
    const std::string shardAKey = h.state().shardAKey;
    const std::string apiKey = h.state().apiKey;
    const std::string shardCKey = h.state().shardCKey;
    // 66 characters: "0x" followed by 64 hex digits.
    ASSERT_EQ(shardAKey.size(), 66u);
    ASSERT_FALSE(apiKey.empty());

    // Failures that end in log lines: a refused transfer, a refused recovery with the typed key.
    h.set("sendAssetChoice", "USDG");
    h.set("sendRecipient", "0x8ba1f109551bD432803012645Ac136ddd64DBA72");
    h.set("sendAmount", "1");
    peers.rpc.configure([](auto& b) {
        // 0xf4240 is 1000000 units, shown as 1.00 USDG, which is enough to send 1.
        b.usdgUnits = "0xf4240";
        b.nonce = "0x0";
    });
    ASSERT_FALSE(h.act("refreshBalances", json{{"address", h.state().walletAddress}}).error);
    h.runUntil([&] { return h.state().usdgBalance == "1.00"; }, "balance");
    peers.service.configure([](auto& b) {
        // The service refuses the transfer's submission, which produces a log line.
        b.submitStatus = 500;
        b.submitRefusal = "internal";
    });
    ASSERT_FALSE(h.act("confirmTransfer").error);
    h.runUntil([&] { return !h.toastsTitled("Transfer Failed").empty(); }, "failed transfer");
    h.set("recoverAddress", h.state().walletAddress);
    // The first 40 characters of Shard C's key are typed as the key: "0x" plus 38 hex digits. That
    // is too short, so recovery fails and is logged.
    h.set("recoverShardCKey", shardCKey.substr(0, 40));
    h.set("recoverCode", "123456");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.toastsTitled("Recovery Failed").empty(); }, "failed recovery");
    ASSERT_FALSE(h.act("startTotpPairing").error);
    h.runUntil([&] { return !h.toastsTitled("Pairing Ready").empty(); }, "pairing");
    ASSERT_GE(h.logs.size(), 2u);

    auto ready = h.act("ready").result.dump();
    std::string published = ready;
    for (const auto& patch : h.host.patches) published += patch.dump();
    // Shard A's key is checked with and without its 0x prefix, along with the API key, against
    // everything published and logged.
    for (const std::string& secret : {shardAKey, shardAKey.substr(2), apiKey}) {
        EXPECT_EQ(published.find(secret), std::string::npos);
        for (const auto& line : h.logs) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    for (const auto& line : h.logs) {
        EXPECT_EQ(line.find(shardCKey.substr(2)), std::string::npos) << line;
        // substr(2, 38) is exactly the hex part of the 40 characters typed into the recover form,
        // so the typed text is kept out of the log too.
        EXPECT_EQ(line.find(shardCKey.substr(2, 38)), std::string::npos) << line;
    }
    // Shard C's key reaches the page only because the backup dialog must show it.
    EXPECT_NE(published.find(shardCKey), std::string::npos);
}

}  // namespace
}  // namespace quorvant::app::test

namespace quorvant::app::test {
namespace {

TEST(OwnThread, ATaskThatThrowsIsLoggedAndTheInterfaceGoesOn) {
    Peers peers;
    // The controller runs on its own thread with a real host and an in-memory store, without the
    // harness.
    auto dataDir = freshTempDir("thread");
    TestHost host(dataDir);
    Settings settings = peers.settings();
    settings.store = std::make_shared<MemoryKeyValueStore>();
    std::mutex logMutex;
    std::vector<std::string> logs;
    // The controller's thread writes log lines while this thread reads them, so both sides lock
    // the mutex.
    settings.log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        logs.push_back(line);
    };
    {
        Controller controller(host, settings);
        controller.start();
        // A task posted straight to the controller's loop throws with a byte that is not valid
        // UTF-8 on its own.
        asio::post(controller.loop(), [] { throw std::runtime_error("one task failed \xC3"); });
        std::promise<json> ready;
        // The callback runs on the controller's thread; the promise hands the result back to this
        // one.
        controller.call("ready", json::object(), [&](std::optional<std::string>, json result) { ready.set_value(result); });
        auto future = ready.get_future();
        // Answering ready after the throwing task shows that the loop kept running.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(future.get().is_object());
        // stop ends the thread before the log is read below.
        controller.stop();
    }
    std::lock_guard lock(logMutex);
    // The failure is logged with the task's message, the bad byte replaced by a substitute byte
    // sequence.
    EXPECT_NE(std::find(logs.begin(), logs.end(), "error Interface task failed: one task failed \xEF\xBF\xBD"), logs.end());
    std::filesystem::remove_all(dataDir);
}

TEST(OwnThread, StartsAnswersPublishesAndStops) {
    Peers peers;
    auto dataDir = freshTempDir("thread");
    TestHost host(dataDir);
    Settings settings = peers.settings();
    settings.store = std::make_shared<MemoryKeyValueStore>();
    settings.log = [](const std::string&) {};
    {
        Controller controller(host, settings);
        controller.start();
        std::promise<json> ready;
        controller.call("ready", json::object(), [&](std::optional<std::string>, json result) { ready.set_value(result); });
        auto future = ready.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(future.get()["wallet"].is_null());
        std::promise<std::optional<std::string>> notified;
        controller.call("notify", json{{"type", "info"}, {"title", "Hello"}, {"message", ""}},
                        [&](std::optional<std::string> error, json) { notified.set_value(error); });
        auto done = notified.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_FALSE(done.get());
        // Let the start-up's requests reach the peers before stopping.
        for (int i = 0; i < 2000 && peers.service.server().receivedAt("GET", "/health").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        controller.stop();
        // A second stop on a stopped controller returns without error.
        controller.stop();
    }
    // After the join the host's records can be read from here.
    bool sawToast = false;
    for (const auto& patch : host.patches) {
        // Any patch whose first notice is titled Hello proves the notify call was published to the
        // host.
        if (patch.contains("toasts") && !patch["toasts"].empty() && patch["toasts"][0]["title"] == "Hello") sawToast = true;
    }
    EXPECT_TRUE(sawToast);
    EXPECT_EQ(host.commands, std::vector<std::string>{"load_shard_a"});
    EXPECT_EQ(peers.service.server().receivedAt("GET", "/health").size(), 1u);
    std::filesystem::remove_all(dataDir);
}

}  // namespace
}  // namespace quorvant::app::test
