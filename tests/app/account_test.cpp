// Creating, resetting and recovering a wallet, and pairing an authenticator.

#include "tests/app/peers.hpp"

#include "app/messages.hpp"
#include "app/state.hpp"
#include "eth/address.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace quorvant::app::test {
namespace {

using nlohmann::json;

const std::string WARMING_UP = "Co-signer service is warming up. Please retry in a few seconds.";

// A loopback port with nothing listening on it (yet).
int unusedPort() {
    // addr is zero-filled, so sin_port is 0 and bind asks the system for any free loopback port;
    // getsockname then reads back the port it chose.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket is already closed, so until something binds this port, a connection to it is
    // refused. That is what makes a request fail fast with a network error. ntohs turns the port
    // into host byte order for building the URL.
    return ntohs(addr.sin_port);
}

// Creation pauses 2500 ms after each network failure. Here attempts run at T0 and T0+2500 against
// the closed port, and the third at T0+5000 reaches the late listener and succeeds.
TEST(CreateAccount, TwoNetworkFailuresThenSuccessPausesTwiceAndKeepsTheThird) {
    Peers peers;
    int port = unusedPort();
    std::optional<ServiceStandIn> late;  // nothing listens until the third attempt
    Settings settings = peers.settings();
    settings.serviceBaseUrl = "http://127.0.0.1:" + std::to_string(port);
    Harness h(settings);

    // act only reports whether the action was taken. The creation itself goes on asynchronously,
    // which is why the steps below drive the loop and the fake clock.
    ASSERT_FALSE(h.act("createAccount").error);
    EXPECT_TRUE(h.state().isBusy);
    // First attempt: refused connection, then the pause.
    h.runUntil([&] { return h.clock->sleepers() == 1; }, "first pause");
    // One millisecond short of the pause, the sleeper is still waiting; the single extra
    // millisecond below releases it. This pins the pause at exactly 2500 ms.
    h.advance(2499);
    EXPECT_EQ(h.clock->sleepers(), 1u);
    h.advance(1);
    h.runUntil([&] { return h.clock->sleepers() == 1; }, "second pause");
    EXPECT_TRUE(h.state().isBusy);
    // Between failed attempts nothing has been sealed into the vault yet; the device key is
    // written only after a successful registration.
    EXPECT_FALSE(h.host.vaultKey());
    late.emplace(port);
    h.advance(2500);
    h.runUntil([&] { return !h.state().isBusy; }, "third attempt");

    ASSERT_TRUE(h.state().wallet);
    auto success = h.toastsTitled("Account Initialized");
    ASSERT_EQ(success.size(), 1u);
    // Notice ids have the form toast-<ms>-xxxx. substr(6, 13) skips the six characters of "toast-"
    // and takes the 13-digit millisecond time, which is T0 plus two 2500 ms pauses.
    EXPECT_EQ(success[0].id.substr(6, 13), std::to_string(T0 + 5000));
    EXPECT_EQ(success[0].message, "Your 2-of-3 threshold account is ready.");
    EXPECT_TRUE(h.toastsTitled("Account Creation Failed").empty());

    // What is stored belongs to the one registration the service saw: the third attempt's.
    auto registrations = late->server().receivedAt("POST", "/v1/wallets");
    ASSERT_EQ(registrations.size(), 1u);
    auto body = json::parse(registrations[0].body);
    auto account = late->account(h.state().walletAddress);
    ASSERT_TRUE(account);
    EXPECT_EQ(body["shardAAddress"], h.state().walletSummary->shardAAddress);
    auto& store = h.store->inner;
    EXPECT_EQ(store.get(keys::WALLET_ADDRESS), account->address);
    EXPECT_EQ(store.get(keys::API_KEY), account->apiKey);
    EXPECT_EQ(store.get(keys::SHARD_B_ADDRESS), account->shardB.address());
    EXPECT_EQ(store.get(keys::SHARD_C_ADDRESS), body["shardCAddress"]);
    EXPECT_EQ(h.state().shardCAddress, body["shardCAddress"]);
    // The Shard C private key kept in state must derive the very address that was sent to the
    // service, not one from an earlier attempt.
    EXPECT_EQ(wallet::LocalShardSigner::fromPrivateKey(h.state().shardCKey).address(), body["shardCAddress"]);
    ASSERT_TRUE(h.host.vaultKey());
    // The vault holds Shard A's private key, and its address is the shardAAddress the service
    // registered.
    EXPECT_EQ(wallet::LocalShardSigner::fromPrivateKey(*h.host.vaultKey()).address(), body["shardAAddress"]);
    // A new account starts with an empty history list stored under its own history key.
    EXPECT_EQ(store.get(historyKey(account->address)), "[]");
    // The backup dialog opens right after creation so that Shard C can be recorded.
    EXPECT_TRUE(h.state().isBackupOpen);
}

// With the service never reachable, three attempts are made, and only one notice is raised at the
// end.
TEST(CreateAccount, ThreeNetworkFailuresGiveOneWarmingUpNotice) {
    Peers peers;
    Settings settings = peers.settings();
    settings.serviceBaseUrl = "http://127.0.0.1:" + std::to_string(unusedPort());
    Harness h(settings);
    ASSERT_FALSE(h.act("createAccount").error);
    // Two 2500 ms pauses separate the three attempts; no pause follows the last one.
    for (int pause = 0; pause < 2; ++pause) {
        h.runUntil([&] { return h.clock->sleepers() == 1; }, "pause");
        h.advance(2500);
    }
    h.runUntil([&] { return !h.state().isBusy; }, "last attempt");
    // Exactly one notice: the earlier failures were retried silently, not reported one by one.
    ASSERT_EQ(h.state().toasts.size(), 1u);
    EXPECT_EQ(h.state().toasts[0].type, "error");
    EXPECT_EQ(h.state().toasts[0].title, "Account Creation Failed");
    EXPECT_EQ(h.state().toasts[0].message, WARMING_UP);
    EXPECT_FALSE(h.state().wallet);
    // A creation that never registered leaves storage with no entries at all.
    EXPECT_TRUE(h.store->inner.entries().empty());
}

// An HTTP refusal from the service is final, unlike a network failure: one request and no pause.
TEST(CreateAccount, ARefusalIsNotRetried) {
    Peers peers;
    peers.service.configure([](auto& b) {
        b.registerStatus = 400;
        b.registerRefusal = "shard rejected";
    });
    Harness h(peers.settings());
    // A pairing flag stored before the attempt shows that a refused creation does not clear it.
    h.store->inner.set(keys::TOTP_ENROLLED, "true");
    ASSERT_FALSE(h.act("createAccount").error);
    h.runUntil([&] { return !h.state().isBusy; }, "creation");
    EXPECT_EQ(peers.service.server().receivedAt("POST", "/v1/wallets").size(), 1u);
    EXPECT_EQ(h.clock->sleepers(), 1u);  // only the notice's own timer
    ASSERT_EQ(h.state().toasts.size(), 1u);
    // The refusal text is built as "Failed to register wallet (<status>): <service text>".
    EXPECT_EQ(h.state().toasts[0].message, "Failed to register wallet (400): shard rejected");
    EXPECT_EQ(h.store->inner.get(keys::TOTP_ENROLLED), "true");
}

TEST(CreateAccount, ARefusalThatIsNotUtf8IsShownAsTextAndPublished) {
    // Status 500 with the one byte 0xC3 once ended the program when the notice was published.
    Peers peers;
    peers.service.configure([](auto& b) {
        b.registerStatus = 500;
        // A lone byte that is not valid UTF-8 on its own.
        b.registerRefusal = "\xC3";
    });
    Harness h(peers.settings());
    ASSERT_FALSE(h.act("createAccount").error);
    h.runUntil([&] { return !h.state().isBusy; }, "creation");
    ASSERT_EQ(h.state().toasts.size(), 1u);
    EXPECT_EQ(h.state().toasts[0].title, "Account Creation Failed");
    // The bad byte is not carried into the message as it came; the expected text holds a
    // substitute byte sequence in its place.
    EXPECT_EQ(h.state().toasts[0].message, "Failed to register wallet (500): \xEF\xBF\xBD");
    ASSERT_FALSE(h.host.patches.empty());
    // nlohmann::json's dump throws on invalid UTF-8 by default. So these loops prove that every
    // published patch and every log line can be serialised.
    for (const auto& patch : h.host.patches) EXPECT_NO_THROW((void)patch.dump());
    for (const auto& line : h.logs) EXPECT_NO_THROW((void)json(line).dump()) << line;
}

TEST(CreateAccount, AFailingStorageWriteEndsItAtOnce) {
    Peers peers;
    auto store = std::make_shared<FlakyStore>();
    // Only the API key write fails. The registration has already gone out by then, as the request
    // count below shows.
    store->failWrites.insert(keys::API_KEY);
    Harness h(peers.settings(), store);
    ASSERT_FALSE(h.act("createAccount").error);
    h.runUntil([&] { return !h.state().isBusy; }, "creation");
    EXPECT_FALSE(h.state().wallet);
    // The storage error's own text becomes the notice message, and the failure is not retried.
    EXPECT_EQ(h.toastsTitled("Account Creation Failed").at(0).message, "storage write failed");
    EXPECT_EQ(peers.service.server().receivedAt("POST", "/v1/wallets").size(), 1u);
}

TEST(CreateAccount, AFailingHistoryWriteIsIgnored) {
    Peers peers;
    auto store = std::make_shared<FlakyStore>();
    // Writes to any key with this prefix fail, which covers the new account's history entry.
    store->failWritePrefixes.push_back("quorvant_transactions_");
    // A legacy transactions entry is placed in the store to show that creation removes it even
    // when the history write fails.
    store->inner.set(keys::OLD_TRANSACTIONS, "[1]");
    Harness h(peers.settings(), store);
    createWallet(h);
    EXPECT_EQ(h.toastsTitled("Account Initialized").size(), 1u);
    EXPECT_FALSE(store->inner.get(keys::OLD_TRANSACTIONS));
}

// ---------------------------------------------------------------------------------------------

// Create over a wallet whose restore failed (or any stored key): the first device key is not
// destroyed but kept, sealed, in a backup folder beside the vault.
TEST(CreateAccount, CreatingOverAStoredKeyKeepsItInABackup) {
    Peers peers;
    Harness h(peers.settings());
    createWallet(h);
    const std::string firstKey = *h.host.vaultKey();
    // The second creation runs over the device key that the first one sealed.
    createWallet(h);
    ASSERT_NE(*h.host.vaultKey(), firstKey);
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(h.host.dataDir())) {
        // rfind(prefix, 0) == 0 is a starts-with test on the folder name.
        if (entry.path().filename().string().rfind(vault::BACKUP_FOLDER_PREFIX, 0) == 0) backups.push_back(entry.path());
    }
    ASSERT_EQ(backups.size(), 1u);
    // A host rooted in the backup folder, using the same credential key, opens the first device
    // key. This proves it was moved and kept sealed, not erased.
    TestHost backup(backups[0]);
    backup.credentials.useKeyOf(h.host.credentials);
    EXPECT_EQ(backup.vaultKey(), firstKey);
}

// Only Shard C's key is copied as a secret (hinted, and taken off the clipboard later).
TEST(CopyToClipboard, OnlyShardCsKeyIsASecret) {
    Peers peers;
    Harness h(peers.settings());
    createWallet(h);
    const std::string shardCKey = h.state().shardCKey;
    ASSERT_FALSE(h.act("copyToClipboard", json{{"text", shardCKey}, {"label", "Shard C key"}}).error);
    ASSERT_FALSE(h.act("copyToClipboard", json{{"text", h.state().walletAddress}, {"label", "Address"}}).error);
    EXPECT_EQ(h.host.clipboard, (std::vector<std::string>{shardCKey, h.state().walletAddress}));
    // Both the text and the label differ between the two copies, so this shows only that the Shard
    // C copy is marked secret and the address copy is not.
    EXPECT_EQ(h.host.clipboardSecret, (std::vector<bool>{true, false}));
}

TEST(ResetWallet, ClearsEverythingButWhatTheViewsKeep) {
    Peers peers;
    // The price read that the wallet's first sync starts is still out at the reset.
    peers.service.holdPriceAnswers();
    Harness h(peers.settings());
    createWallet(h);
    h.runUntil([&] { return !peers.service.server().receivedAt("GET", "/api/v3/simple/price").empty(); }, "a price read");
    // A cached price placed in storage; the final loop shows that the reset removes it.
    h.store->inner.set(keys::ETH_PRICE, "3000");
    h.set("activeView", "shards");
    h.set("sendAmount", "1.5");
    ASSERT_FALSE(h.act("startTotpPairing").error);
    // Starting a pairing fills totpSecret, totpUri and totpQr, which the reset must clear.
    h.runUntil([&] { return h.state().totpQr.has_value(); }, "pairing");
    h.set("pairingCode", "123456");
    h.set("isReceiveOpen", true);
    // Opening the receive dialog with an address draws its QR code; the reset must drop it too.
    ASSERT_TRUE(h.state().receiveQr);
    // What a recovery attempt left typed in, Shard C's key among it.
    h.set("recoverAddress", "0xabc");
    // A 0x prefix followed by 64 hex digits, the shape of a private key.
    h.set("recoverShardCKey", "0x" + std::string(64, '7'));
    h.set("recoverCode", "654321");
    ASSERT_FALSE(h.act("resetWallet").error);
    // The "Wallet Reset" notice is raised once the reset has finished, so waiting for it waits for
    // the whole reset.
    h.runUntil([&] { return !h.toastsTitled("Wallet Reset").empty(); }, "reset");
    const auto& s = h.state();
    EXPECT_FALSE(s.wallet);
    EXPECT_FALSE(s.walletSummary);
    EXPECT_TRUE(s.walletAddress.empty());
    EXPECT_TRUE(s.shardAKey.empty());
    EXPECT_TRUE(s.apiKey.empty());
    EXPECT_TRUE(s.shardCKey.empty());
    EXPECT_TRUE(s.shardCAddress.empty());
    EXPECT_FALSE(s.isBackupOpen);
    // View choices such as the active tab and the send amount survive the reset.
    EXPECT_EQ(s.activeView, "shards");
    EXPECT_EQ(s.sendAmount, "1.5");
    // Nothing of the old wallet's pairing or of the recover form outlives it.
    EXPECT_FALSE(s.totpSecret);
    EXPECT_FALSE(s.totpUri);
    EXPECT_FALSE(s.totpQr);
    EXPECT_TRUE(s.pairingCode.empty());
    EXPECT_TRUE(s.recoverAddress.empty());
    EXPECT_TRUE(s.recoverShardCKey.empty());
    EXPECT_TRUE(s.recoverCode.empty());
    EXPECT_FALSE(s.receiveQr);
    EXPECT_FALSE(s.isReceiveOpen);
    EXPECT_EQ(s.ownerCheck, "none");
    // ... and the page is told.
    h.settle();
    // Searching from the newest patch backwards finds the reset's own patch, the last one that
    // carries the recover form's key field.
    auto published = std::find_if(h.host.patches.rbegin(), h.host.patches.rend(),
                                  [](const json& p) { return p.contains("recoverShardCKey"); });
    ASSERT_NE(published, h.host.patches.rend());
    const json& patch = *published;
    // Pairing data and the QR code are published as null, while the text fields are published as
    // empty strings.
    for (const char* field : {"totpSecret", "totpUri", "totpQr", "receiveQr"}) EXPECT_TRUE(patch.at(field).is_null()) << field;
    for (const char* field : {"pairingCode", "recoverAddress", "recoverShardCKey", "recoverCode"}) EXPECT_EQ(patch.at(field), "") << field;
    EXPECT_FALSE(h.host.vaultKey());
    EXPECT_EQ(h.toastsTitled("Wallet Reset")[0].type, "info");
    EXPECT_EQ(h.toastsTitled("Wallet Reset")[0].message, "Local wallet state cleared. You can now create a new wallet.");

    // The read comes back after the reset: its price is shown (it belongs to no wallet) and
    // nothing is stored.
    ASSERT_NE(h.state().ethPrice, 3000);
    // Once released, the pending read delivers a price of 3000, which the state takes even though
    // no wallet exists any more.
    peers.service.releasePriceAnswers();
    h.runUntil([&] { return h.state().ethPrice == 3000; }, "the price read that was out");
    h.settle();
    // Any entry left in storage fails the test and is named, including one written back by the
    // late price answer.
    for (const auto& [key, value] : h.store->inner.entries()) ADD_FAILURE() << "left after the reset: " << key;
}

TEST(ResetWallet, AFailingHostDeleteKeepsTheWalletWithoutANotice) {
    Peers peers;
    Harness h(peers.settings());
    createWallet(h);
    // The vault file replaced by a folder: the host cannot delete it.
    auto vaultFile = h.host.dataDir() / "shard_a.vault";
    std::filesystem::remove(vaultFile);
    // A directory with contents in place of the file makes the host's delete of the vault fail.
    std::filesystem::create_directories(vaultFile / "inside");
    auto before = h.state().toasts.size();
    ASSERT_FALSE(h.act("resetWallet").error);
    // The failure shows up only as a log line, so waiting for the log waits for the reset to end.
    h.runUntil([&] { return !h.logs.empty(); }, "log line");
    EXPECT_EQ(h.logs[0].rfind("error Failed to reset wallet: ", 0), 0u) << h.logs[0];
    EXPECT_TRUE(h.state().wallet);
    EXPECT_FALSE(h.state().walletAddress.empty());
    // A failed reset raises no notice, and the wallet, its address and its stored API key all
    // remain.
    EXPECT_EQ(h.state().toasts.size(), before);
    EXPECT_TRUE(h.store->inner.get(keys::API_KEY));
}

// ---------------------------------------------------------------------------------------------

class Recovery : public ::testing::Test {
protected:
    // Shard C is created from a fixed label, and the service is told about an account with a fresh
    // Shard A and this Shard C. Recovery must then prove it owns that Shard C.
    void SetUp() override {
        shardC.emplace(wallet::LocalShardSigner::create("recovery"));
        account = peers.service.addAccount(wallet::LocalShardSigner::create().address(), shardC->address());
    }
    // Fills the three recover form fields through the view's own set action, as the page would.
    void fill(Harness& h, const std::string& address, const std::string& key, const std::string& code) {
        h.set("recoverAddress", address);
        h.set("recoverShardCKey", key);
        h.set("recoverCode", code);
    }

    Peers peers;
    // Emplaced in SetUp, so every test in this fixture has it.
    std::optional<wallet::LocalShardSigner> shardC;
    ServiceStandIn::Account account;
};

TEST_F(Recovery, ValidationInOrderWithItsTexts) {
    Harness h(peers.settings());
    const std::string upper = "0X" + ServiceStandIn::lower(account.address).substr(2);
    // An all-upper-case copy of the address with the 'x' put back, so it still starts with "0x".
    // It is still refused as an address.
    std::string allUpper = account.address;
    for (auto& c : allUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    allUpper[1] = 'x';
    struct Case {
        std::string address, key, code, title, message;
    };
    const std::string key = shardC->privateKey();
    // Checks run in this order: missing fields, then address, then key, then code. Where a row has
    // several faults, its expected title shows which check wins. For example, the third row fails
    // on the address before its bad key and code are looked at.
    const std::vector<Case> cases = {
        {"", key, "123456", "Missing Details", "Please provide wallet address, Shard C key, and 6-digit TOTP code."},
        {account.address, key, "", "Missing Details", "Please provide wallet address, Shard C key, and 6-digit TOTP code."},
        {allUpper, "nothex", "12", "Invalid Address", "Wallet address must be a valid 0x-prefixed address."},
        {"0x1234", key, "123456", "Invalid Address", "Wallet address must be a valid 0x-prefixed address."},
        {account.address, key.substr(2), "12", "Invalid Key", "Shard C key must be a valid 0x-prefixed hex string."},
        {account.address, key, "12345", "Invalid Code", "Please enter a valid 6-digit authenticator code."},
        {account.address, key, "1234567", "Invalid Code", "Please enter a valid 6-digit authenticator code."},
        {account.address, key, "12a456", "Invalid Code", "Please enter a valid 6-digit authenticator code."},
    };
    // One harness serves every case. Each case compares the notice count before and after, so it
    // reads its own notice.
    for (const auto& c : cases) {
        fill(h, c.address, c.key, c.code);
        auto before = h.state().toasts.size();
        ASSERT_FALSE(h.act("submitRecovery").error);
        h.runUntil([&] { return h.state().toasts.size() > before; }, "notice");
        const auto& t = h.state().toasts.back();
        EXPECT_EQ(t.type, "error");
        EXPECT_EQ(t.title, c.title) << c.address << " / " << c.code;
        EXPECT_EQ(t.message, c.message);
        EXPECT_FALSE(h.state().isRecovering);
    }
    // No validation failure reached the service or the chain node.
    EXPECT_TRUE(peers.service.server().receivedAt("POST", "/recover").empty());
    EXPECT_TRUE(peers.rpc.methods().empty());
}

TEST_F(Recovery, AMixedCaseAddressIsUsedAndStoredInLowerCase) {
    // The node reports nonce 0x5 for the account, which the rotation operation must carry.
    peers.rpc.configure([](auto& b) { b.nonce = "0x5"; });
    Harness h(peers.settings());
    // An old stored API key, to be replaced by the recovered account's key.
    h.store->inner.set(keys::API_KEY, "old");
    ASSERT_NE(account.address, ServiceStandIn::lower(account.address));  // EIP-55 with letters
    fill(h, "  " + account.address + " ", " " + shardC->privateKey(), "123456 ");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.state().isRecovering && !h.state().toasts.empty(); }, "recovery");
    ASSERT_EQ(h.toastsTitled("Wallet Recovered").size(), 1u) << h.state().toasts.back().message;
    EXPECT_EQ(h.toastsTitled("Wallet Recovered")[0].message, "Account recovered and authorized on this device.");

    const std::string lower = ServiceStandIn::lower(account.address);
    const auto& s = h.state();
    EXPECT_EQ(s.walletAddress, lower);
    EXPECT_EQ(s.shardCKey, shardC->privateKey());
    EXPECT_EQ(s.shardCAddress, shardC->address());
    EXPECT_EQ(s.apiKey, account.apiKey);
    EXPECT_TRUE(s.totpEnrolled);
    EXPECT_FALSE(s.isRecoverOpen);
    EXPECT_EQ(s.recoverCode, "123456 ");  // the form keeps its texts
    auto& store = h.store->inner;
    EXPECT_EQ(store.get(keys::WALLET_ADDRESS), lower);
    EXPECT_EQ(store.get(keys::SHARD_C_ADDRESS), shardC->address());
    EXPECT_EQ(store.get(keys::TOTP_ENROLLED), "true");
    EXPECT_EQ(store.get(keys::API_KEY), account.apiKey);
    EXPECT_EQ(store.get(keys::SHARD_B_ADDRESS), account.shardB.address());

    // The service saw the lower-case address, and the rotation carried the account's nonce.
    auto recover = peers.service.server().receivedAt("POST", "/recover");
    ASSERT_EQ(recover.size(), 1u);
    // The recover request goes to /v1/wallets/<lower-case address>/recover.
    EXPECT_EQ(recover[0].path, "/v1/wallets/" + lower + "/recover");
    auto submits = peers.service.server().receivedAt("POST", "/v1/bundler/userop");
    ASSERT_EQ(submits.size(), 1u);
    auto op = json::parse(submits[0].body)["userOp"];
    EXPECT_EQ(op["sender"], lower);
    // The rotation operation's nonce is the one the node reported.
    EXPECT_EQ(op["nonce"], "0x5");
    // The new device key is in the vault and is the wallet's Shard A.
    ASSERT_TRUE(h.host.vaultKey());
    EXPECT_EQ(*h.host.vaultKey(), s.shardAKey);
    EXPECT_EQ(wallet::LocalShardSigner::fromPrivateKey(s.shardAKey).address(), s.walletSummary->shardAAddress);
    // The new Shard A address appears in callData after "0x" (2 characters), a 4-byte selector (8
    // hex digits) and 12 bytes of padding (24 hex digits), that is at index 34. This makes it the
    // first 32-byte argument.
    EXPECT_EQ(op["callData"].get<std::string>().find(ServiceStandIn::lower(s.walletSummary->shardAAddress).substr(2)),
              std::string("0x").size() + 8 + 24);
}

TEST_F(Recovery, ABadShardCKeyFailsAsRecoveryFailedAndSendsNothing) {
    Harness h(peers.settings());
    fill(h, account.address, "0x1234", "123456");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.state().toasts.empty(); }, "notice");
    const auto& t = h.state().toasts.back();
    EXPECT_EQ(t.title, "Recovery Failed");
    // The notice shows the friendly form of the key parser's error, while the log line keeps the
    // raw text.
    EXPECT_EQ(t.message, friendlyError("invalid private key, expected hex or 32 bytes, got string"));
    ASSERT_EQ(h.logs.size(), 1u);
    EXPECT_EQ(h.logs[0], "error Recovery failed: invalid private key, expected hex or 32 bytes, got string");
    EXPECT_FALSE(h.state().isRecovering);
    // A key that does not parse stops recovery before any request is made to the service.
    EXPECT_TRUE(peers.service.server().received().empty());
    EXPECT_FALSE(h.host.vaultKey());
}

TEST_F(Recovery, AWrongCodeIsRecoveryFailedAndTheVaultStaysEmpty) {
    Harness h(peers.settings());
    fill(h, account.address, shardC->privateKey(), "000000");
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.state().toasts.empty(); }, "notice");
    EXPECT_EQ(h.state().toasts.back().title, "Recovery Failed");
    // The service's refusal of the code is shown through the generic friendly message.
    EXPECT_EQ(h.state().toasts.back().message, "Network broadcast issue. Please verify recipient address and retry.");
    EXPECT_FALSE(h.host.vaultKey());
    EXPECT_FALSE(h.state().wallet);
    // With the code refused, no rotation operation is submitted and no key is sealed.
    EXPECT_TRUE(peers.service.server().receivedAt("POST", "/v1/bundler/userop").empty());
}

TEST_F(Recovery, TheLookupAnswerDecidesWhatIsStored) {
    // A failed lookup leaves the stored values alone; a success without fields stores the
    // defaults. Either way the wallet runs with the zero co-signer address and no key.
    struct Case {
        const char* name;
        bool fails;
        std::optional<std::string> storedKey, storedShardB;
    };
    const Case cases[] = {
        {"failed", true, "previous", std::nullopt},
        {"empty success", false, "", "0x0000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers.service.configure([&](auto& b) {
            b.lookupFails = c.fails;
            b.lookupAnswersEmpty = !c.fails;
        });
        Harness h(peers.settings());
        h.store->inner.set(keys::API_KEY, "previous");
        fill(h, account.address, shardC->privateKey(), "123456");
        ASSERT_FALSE(h.act("submitRecovery").error);
        h.runUntil([&] { return !h.state().isRecovering && !h.state().toasts.empty(); }, "recovery");
        ASSERT_EQ(h.toastsTitled("Wallet Recovered").size(), 1u);
        // In both cases the running wallet has no API key, even when "previous" is still in
        // storage.
        EXPECT_TRUE(h.state().apiKey.empty());
        EXPECT_EQ(h.state().walletSummary->shardBAddress, "0x0000000000000000000000000000000000000000");
        EXPECT_EQ(h.store->inner.get(keys::API_KEY), c.storedKey);
        EXPECT_EQ(h.store->inner.get(keys::SHARD_B_ADDRESS), c.storedShardB);
        // Its balances are read as usual.
        h.runUntil([&] { return !peers.rpc.server().received().empty(); }, "balance read");
    }
}

// ---------------------------------------------------------------------------------------------

TEST(Pairing, StartsConfirmsAndIgnoresShortCodes) {
    Peers peers;
    Harness h(peers.settings());
    // Without a wallet nothing happens.
    ASSERT_FALSE(h.act("startTotpPairing").error);
    h.settle();
    EXPECT_FALSE(h.state().totpSecret);
    createWallet(h);
    // The flag is removed so that the accepted confirmation must write it again.
    h.store->inner.remove(keys::TOTP_ENROLLED);

    ASSERT_FALSE(h.act("startTotpPairing").error);
    h.runUntil([&] { return !h.toastsTitled("Pairing Ready").empty(); }, "pairing");
    EXPECT_EQ(h.state().totpSecret, "JBFHX9CSUMMI2IFV");
    ASSERT_TRUE(h.state().totpUri);
    ASSERT_TRUE(h.state().totpQr);
    // The QR code is published as a PNG data URL.
    EXPECT_EQ(h.state().totpQr->rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(h.toastsTitled("Pairing Ready")[0].message, "Scan the QR code with your authenticator app.");

    // The answer comes when the flow has ended: true exactly when the service accepted.
    h.set("pairingCode", "12345");
    // A code shorter than six digits returns false at once, without a request and without leaving
    // the confirming flag set.
    auto tooShort = h.act("confirmTotpPairing");
    ASSERT_FALSE(tooShort.error);
    EXPECT_EQ(tooShort.result, false);
    EXPECT_FALSE(h.state().isConfirmingTotp);
    EXPECT_TRUE(peers.service.server().receivedAt("POST", "/totp/confirm").empty());

    h.set("pairingCode", "654321");  // refused: ok false, nothing shown
    auto refused = h.act("confirmTotpPairing");
    ASSERT_FALSE(refused.error);
    EXPECT_EQ(refused.result, false);
    EXPECT_EQ(peers.service.server().receivedAt("POST", "/totp/confirm").size(), 1u);
    EXPECT_FALSE(h.state().isConfirmingTotp);
    EXPECT_FALSE(h.state().totpEnrolled);
    EXPECT_TRUE(h.toastsTitled("Invalid Code").empty());

    h.set("pairingCode", "123456");
    auto accepted = h.act("confirmTotpPairing");
    ASSERT_FALSE(accepted.error);
    EXPECT_EQ(accepted.result, true);
    EXPECT_FALSE(h.toastsTitled("2FA Enabled").empty());
    EXPECT_FALSE(h.state().isConfirmingTotp);
    EXPECT_TRUE(h.state().totpEnrolled);
    EXPECT_EQ(h.store->inner.get(keys::TOTP_ENROLLED), "true");
    // The typed code stays in the form after success.
    EXPECT_EQ(h.state().pairingCode, "123456");
}

TEST(Pairing, FailuresAndAnAnswerWithoutUri) {
    Peers peers;
    Harness h(peers.settings());
    createWallet(h);
    // Setup answers carry a secret but no URI, so no QR code can be drawn; pairing is still
    // reported ready and a warning is logged.
    peers.service.configure([](auto& b) { b.setupWithoutUri = true; });
    ASSERT_FALSE(h.act("startTotpPairing").error);
    h.runUntil([&] { return !h.toastsTitled("Pairing Ready").empty(); }, "pairing");
    EXPECT_EQ(h.state().totpSecret, "JBFHX9CSUMMI2IFV");
    EXPECT_FALSE(h.state().totpUri);
    EXPECT_FALSE(h.state().totpQr);
    ASSERT_FALSE(h.logs.empty());
    EXPECT_EQ(h.logs.back().rfind("warning Failed to generate QR code: ", 0), 0u) << h.logs.back();

    // A failing setup call raises the error notice but keeps the earlier pairing's secret.
    peers.service.configure([](auto& b) { b.setupFails = true; });
    ASSERT_FALSE(h.act("startTotpPairing").error);
    h.runUntil([&] { return !h.toastsTitled("Pairing Setup Failed").empty(); }, "setup failure");
    EXPECT_EQ(h.toastsTitled("Pairing Setup Failed")[0].message, "Network broadcast issue. Please verify recipient address and retry.");
    EXPECT_EQ(h.state().totpSecret, "JBFHX9CSUMMI2IFV");  // the pairing state stays
}

TEST(Pairing, ANetworkFailureOnConfirmIsInvalidCode) {
    Peers peers;
    auto service = std::make_unique<ServiceStandIn>();
    Settings settings = peers.settings();
    settings.serviceBaseUrl = service->url();
    // The node answers owner lookups from the short-lived service during creation, so the wallet's
    // owner checks match the account it registered.
    peers.rpc.answerOwnersFrom(*service);
    Harness h(settings);
    createWallet(h);
    // Owner lookups move back to the long-lived service before the first one is destroyed.
    peers.rpc.answerOwnersFrom(peers.service);
    service.reset();  // the service goes away
    h.set("pairingCode", "123456");
    auto failed = h.act("confirmTotpPairing");
    ASSERT_FALSE(failed.error);
    EXPECT_EQ(failed.result, false);
    // A network failure on confirm is shown as an invalid code, with the same false result as a
    // refusal.
    ASSERT_FALSE(h.toastsTitled("Invalid Code").empty());
    EXPECT_EQ(h.toastsTitled("Invalid Code")[0].message, "Please check your 6-digit code and try again.");
    EXPECT_FALSE(h.state().isConfirmingTotp);
    EXPECT_FALSE(h.state().totpEnrolled);
}

}  // namespace
}  // namespace quorvant::app::test
