// The controller, without any view, through a user's whole journey against the devnet: the real
// chain and EntryPoint, the 2-of-3 account contract, the service stand-in and its relay.

#include "tests/app/harness.hpp"

#include "app/controller_impl.hpp"
#include "app/sealed_store.hpp"
#include "app/state.hpp"
#include "eth/u256.hpp"
#include "platform/credential_store.hpp"
#include "wallet/signers.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the app controller through a Harness, with no view, against a devnet process that each
// test starts for itself. It covers account creation, funding, transfers through the relay and
// through the device key's direct fallback, authenticator pairing, reset, recovery on fresh
// storage, and history records that settle from the chain. Devnet starts the program, reads its
// stdout up to a READY line that carries the endpoints and addresses as JSON, and offers HTTP and
// JSON-RPC helpers to read balances and transactions. The tests steer the service through its /dev
// endpoints and push transfers through send, as the form's actions would. environ is declared so
// posix_spawn hands the test's own environment to the child.
extern char** environ;

namespace quorvant::app::test {
namespace {

using nlohmann::json;

// devnet/start on free ports; stopped by its PID.
class Devnet {
public:
    // Blocks until the child prints a line starting with "READY ", or until its stdout closes.
    // Lines before READY are discarded. If stdout closes first, ready stays null and construction
    // throws. Both ports are passed as 0, which the class comment says gives free ports.
    Devnet() {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe's write end becomes the child's stdout. The read end is closed in the child, so
        // only the parent holds it.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = DEVNET_START;
        std::vector<std::string> args = {program, "--rpc-port", "0", "--service-port", "0"};
        std::vector<char*> argv;
        // The pointers point into args' strings, which outlive the spawn call. posix_spawn needs
        // the null entry that ends argv.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* stream = ::fdopen(out[0], "r");
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, stream)) {
            std::string line(buffer);
            if (line.rfind("READY ", 0) == 0) {
                // The text after the six-character prefix is parsed, including the trailing
                // newline, which JSON accepts as whitespace.
                ready = json::parse(line.substr(6));
                break;
            }
        }
        // The stream stays open but is not read again, so the child's writes after READY still
        // have a reader. The destructor closes it.
        out_ = stream;
        if (ready.is_null()) throw std::runtime_error("the devnet did not get ready");
    }

    // waitpid after SIGTERM reaps the child, so it does not outlive the test as a zombie.
    ~Devnet() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (out_) std::fclose(out_);
    }

    std::string rpc() const { return ready["rpc"]; }
    std::string service() const { return ready["service"]; }

    // Throws when there is no answer at all, such as a refused connection, and on any status of
    // 300 or above, with the body in the message.
    json post(const std::string& base, const std::string& path, const json& body) const {
        auto [host, port] = hostPort(base);
        httplib::Client client(host, port);
        auto answer = client.Post(path.c_str(), body.dump(), "application/json");
        if (!answer) throw std::runtime_error("no answer from " + base + path);
        if (answer->status >= 300) throw std::runtime_error(path + ": " + answer->body);
        return json::parse(answer->body);
    }

    json get(const std::string& path) const {
        auto [host, port] = hostPort(service());
        httplib::Client client(host, port);
        auto answer = client.Get(path.c_str());
        if (!answer || answer->status >= 300) throw std::runtime_error("GET " + path + " failed");
        return json::parse(answer->body);
    }

    // The id is always 1, since each call is its own request on a new client. An "error" member in
    // the answer becomes an exception carrying its JSON.
    json rpcCall(const std::string& method, json params) const {
        json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
        json answer = post(rpc(), "/", body);
        if (answer.contains("error")) throw std::runtime_error(answer["error"].dump());
        return answer["result"];
    }

    eth::u256 ethBalance(const std::string& address) const {
        return *eth::parseHexQuantity(rpcCall("eth_getBalance", json::array({address, "latest"})).get<std::string>());
    }

    // The call data is a 4-byte prefix and 12 zero bytes (32 hex digits after 0x), followed by the
    // 40 hex digits of the lowercased address without 0x. The call goes to the "usdg" contract
    // named in READY.
    eth::u256 usdgBalance(const std::string& address) const {
        std::string data = "0x70a08231000000000000000000000000" + lower(address).substr(2);
        json call = {{"to", ready["usdg"]}, {"data", data}};
        return *eth::parseHexQuantity(rpcCall("eth_call", json::array({call, "latest"})).get<std::string>());
    }

    // Casting to unsigned char keeps tolower defined for bytes above 127. Addresses are compared
    // through this, so the case of their hex digits does not matter.
    static std::string lower(std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    json ready;

private:
    static std::pair<std::string, int> hostPort(const std::string& url) {
        auto start = url.find("://") + 3;
        auto colon = url.find(':', start);
        auto slash = url.find('/', colon);
        return {url.substr(start, colon - start), std::stoi(url.substr(colon + 1, slash - colon - 1))};
    }

    pid_t pid_ = 0;
    FILE* out_ = nullptr;
};

// Every service URL the controller uses comes from the READY message, so nothing points at a real
// network.
Settings devnetSettings(const Devnet& devnet) {
    Settings s;
    s.serviceBaseUrl = devnet.service();
    s.rpcUrl = devnet.rpc();
    s.priceApiBaseUrl = devnet.ready["price"];
    s.explorerBaseUrl = devnet.ready["explorer"];
    return s;
}

// Sends through the form as the views would, and returns the notice it ends with.
ToastRecord send(Harness& h, const std::string& asset, const std::string& recipient, const std::string& amount) {
    // Each step waits for its own outcome. The preview waits until a simulation exists, and the
    // confirm waits until the controller is idle and has added a toast.
    EXPECT_FALSE(h.act("openSendDialog").error);
    h.set("sendAssetChoice", asset);
    h.set("sendRecipient", recipient);
    h.set("sendAmount", amount);
    EXPECT_FALSE(h.act("previewTransfer").error);
    h.runUntil([&] { return h.state().simulation.has_value(); }, "simulation");
    EXPECT_EQ(h.state().simulation->status, "success");
    std::size_t before = h.state().toasts.size();
    EXPECT_FALSE(h.act("confirmTransfer").error);
    h.runUntil([&] { return !h.state().isBusy && h.state().toasts.size() > before; }, "transfer");
    // The transfer's own notice; the chain may settle it (and add another) at once.
    return h.state().toasts[before];
}

// The secrets are searched for in the full snapshot from "ready", in every patch sent to the host,
// and in every log line. Each secret must be longer than 8 characters, so that a match means
// something.
void scanForSecrets(Harness& h, const std::vector<std::string>& secrets) {
    std::string published = h.act("ready").result.dump();
    for (const auto& patch : h.host.patches) published += patch.dump();
    for (const auto& secret : secrets) {
        ASSERT_GT(secret.size(), 8u);
        EXPECT_EQ(published.find(secret), std::string::npos);
        for (const auto& line : h.logs) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST(DevnetJourney, CreateFundSendFallBackPairResetRecoverSend) {
    Devnet devnet;
    const std::string recipient = devnet.ready["testKey"]["address"];
    auto credentials = platform::makeMemoryStore();
    auto storeDir = freshTempDir("journey-store");

    std::string walletAddress;
    std::string shardCKey;
    {
        auto sealed = std::make_shared<SealedFileStore>(storeDir, *credentials);
        Harness h(devnetSettings(devnet), std::make_shared<FlakyStore>(), sealed);
        h.controller->start();

        // Create.
        ASSERT_FALSE(h.act("createAccount").error);
        h.runUntil([&] { return !h.state().isBusy; }, "account creation");
        ASSERT_TRUE(h.state().wallet) << h.state().toasts.back().message;
        walletAddress = h.state().walletAddress;
        shardCKey = h.state().shardCKey;
        const std::string shardAKey = h.state().shardAKey;
        const std::string apiKey = h.state().apiKey;
        const std::string deviceAddress = h.state().walletSummary->shardAAddress;
        EXPECT_EQ(sealed->get(keys::WALLET_ADDRESS), walletAddress);
        // The account contract lists Shard A and Shard C as owners: the address may be offered.
        h.runUntil([&] { return h.state().ownerCheck != "pending"; }, "the chain's word on the account");
        EXPECT_EQ(h.state().ownerCheck, "verified");

        // Funded through the faucet, then read.
        devnet.post(devnet.service(), "/dev/faucet", json{{"address", walletAddress}, {"eth", "1"}, {"usdg", "1000"}});
        ASSERT_FALSE(h.act("refreshBalances", json{{"address", walletAddress}}).error);
        // The wait is on the formatted strings: 1 ETH shows as "1.0000" and 1000 USDG as
        // "1000.00".
        h.runUntil([&] { return h.state().ethBalance == "1.0000" && h.state().usdgBalance == "1000.00"; }, "balances");
        EXPECT_EQ(h.state().ethPrice, 3000);

        // Two ETH transfers: the second lands too, its nonce read from the EntryPoint.
        eth::u256 before = devnet.ethBalance(recipient);
        for (int i = 0; i < 2; ++i) {
            auto toast = send(h, "ETH", recipient, "0.01");
            ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        }
        // Two sends of 0.01 ETH are 2 × 10^16 wei, which is 20000000000000000.
        EXPECT_EQ(devnet.ethBalance(recipient) - before, eth::u256("20000000000000000"));
        // Three records: the two sends and the faucet's USDG deposit.
        ASSERT_EQ(h.state().transactions.size(), 3u);  // and the faucet's USDG
        h.advance(2500);
        h.runUntil([&] { return h.state().ethBalance != "1.0000" && !h.state().isSyncing; }, "refresh after sends");
        // 1 ETH less the 0.02 sent is 0.98, and fees push it lower still. The 1e-9 margin absorbs
        // rounding in parsing the four-decimal string.
        EXPECT_LT(std::stod(h.state().ethBalance), 0.98 + 1e-9);

        // USDG.
        auto toast = send(h, "USDG", recipient, "5");
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        // The notice shortens the 42-character recipient to its first 6 characters, "...", and its
        // last 4 (substr(38)).
        EXPECT_EQ(toast.message, "Sent 5 USDG to " + recipient.substr(0, 6) + "..." + recipient.substr(38));
        // 5 USDG is 5000000 base units, so the token uses 6 decimals here.
        EXPECT_EQ(devnet.usdgBalance(recipient), eth::u256(5000000));

        // The relay refuses like a bundler without the method: the device key sends directly.
        devnet.post(devnet.service(), "/dev/faucet", json{{"address", deviceAddress}, {"eth", "1"}, {"usdg", "0"}});
        devnet.post(devnet.service(), "/dev/relay", json{{"refuse", true}});
        before = devnet.ethBalance(recipient);
        toast = send(h, "ETH", recipient, "0.02");
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        // transactions[0] is the newest record, the direct send, and its sender on chain must be
        // the device key.
        std::string txHash = h.state().transactions[0]["hash"];
        json tx = devnet.rpcCall("eth_getTransactionByHash", json::array({txHash}));
        EXPECT_EQ(Devnet::lower(tx["from"]), Devnet::lower(deviceAddress));
        EXPECT_EQ(devnet.ethBalance(recipient) - before, eth::u256("20000000000000000"));
        // The relay accepts again, so later transfers take the normal path.
        devnet.post(devnet.service(), "/dev/relay", json{{"refuse", false}});
        // Five entries: four sends and the deposit.
        auto stored = sealed->get(historyKey(walletAddress));
        ASSERT_TRUE(stored);
        // Four sends and the faucet's USDG.
        EXPECT_EQ(json::parse(*stored).size(), 5u);

        // Pair an authenticator with a live code.
        ASSERT_FALSE(h.act("startTotpPairing").error);
        h.runUntil([&] { return h.state().totpSecret.has_value(); }, "pairing");
        ASSERT_TRUE(h.state().totpQr);
        // The devnet hands out the current code for this wallet, so pairing runs with a live code.
        json code = devnet.get("/dev/wallets/" + walletAddress + "/totp");
        h.set("pairingCode", code["code"]);
        EXPECT_EQ(h.act("confirmTotpPairing").result, true);
        EXPECT_TRUE(h.state().totpEnrolled);
        EXPECT_EQ(sealed->get(keys::TOTP_ENROLLED), "true");

        // The substr(2) variant catches the key written without its 0x prefix.
        scanForSecrets(h, {shardAKey, shardAKey.substr(2), apiKey});

        // Reset.
        ASSERT_FALSE(h.act("resetWallet").error);
        h.runUntil([&] { return !h.state().wallet && !h.toastsTitled("Wallet Reset").empty(); }, "reset");
        // The reset must leave no key in the host's vault and no address in the sealed store.
        EXPECT_FALSE(h.host.vaultKey());
        EXPECT_FALSE(sealed->get(keys::WALLET_ADDRESS));
    }

    // Recover on a fresh computer: new data directory, new storage.
    auto freshStore = std::make_shared<SealedFileStore>(freshTempDir("journey-store-2"), *credentials);
    Harness h(devnetSettings(devnet), std::make_shared<FlakyStore>(), freshStore);
    h.controller->start();
    h.set("recoverAddress", walletAddress);
    h.set("recoverShardCKey", shardCKey);
    json code = devnet.get("/dev/wallets/" + walletAddress + "/totp");
    h.set("recoverCode", code["code"]);
    ASSERT_FALSE(h.act("submitRecovery").error);
    h.runUntil([&] { return !h.state().isRecovering && !h.state().toasts.empty(); }, "recovery");
    ASSERT_FALSE(h.toastsTitled("Wallet Recovered").empty()) << h.state().toasts.back().message;
    EXPECT_EQ(h.state().walletAddress, Devnet::lower(walletAddress));
    EXPECT_FALSE(h.state().apiKey.empty());  // released once by the lookup after the recovery
    EXPECT_EQ(freshStore->get(keys::WALLET_ADDRESS), Devnet::lower(walletAddress));
    ASSERT_TRUE(h.host.vaultKey());
    // After the rotation the contract lists the new device key.
    h.runUntil([&] { return h.state().ownerCheck != "pending"; }, "the chain's word after recovery");
    EXPECT_EQ(h.state().ownerCheck, "verified");

    // 995.00 is the 1000 USDG deposit less the 5 USDG sent before the reset.
    h.runUntil([&] { return h.state().usdgBalance == "995.00"; }, "balances after recovery");
    eth::u256 before = devnet.ethBalance(recipient);
    auto toast = send(h, "ETH", recipient, "0.01");
    ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
    EXPECT_EQ(devnet.ethBalance(recipient) - before, eth::u256("10000000000000000"));
    // The new Shard A key after the rotation is scanned for as well.
    scanForSecrets(h, {h.state().shardAKey, h.state().shardAKey.substr(2), h.state().apiKey});
    std::filesystem::remove_all(storeDir);
}

// The history's entries of one type, newest first.
std::vector<json> recordsOfType(Harness& h, const std::string& type) {
    std::vector<json> out;
    for (const auto& entry : h.state().transactions) {
        if (entry.value("type", "") == type) out.push_back(json::parse(entry.dump()));
    }
    return out;
}

TEST(DevnetTransfers, RecordsSettleFromTheChainAndIncomingUsdgIsListedOnce) {
    Devnet devnet;
    const std::string recipient = devnet.ready["testKey"]["address"];
    auto credentials = platform::makeMemoryStore();
    auto storeDir = freshTempDir("transfers-store");
    auto sealed = std::make_shared<SealedFileStore>(storeDir, *credentials);
    std::string walletAddress;
    std::string deviceKey;
    {
        Harness h(devnetSettings(devnet), std::make_shared<FlakyStore>(), sealed);
        h.controller->start();
        ASSERT_FALSE(h.act("createAccount").error);
        h.runUntil([&] { return !h.state().isBusy; }, "account creation");
        ASSERT_TRUE(h.state().wallet);
        walletAddress = h.state().walletAddress;
        deviceKey = h.state().shardAKey;
        // Right after creation, the sealed store already holds a value under walletBlockKey.
        EXPECT_TRUE(sealed->get(walletBlockKey(walletAddress)));
        devnet.post(devnet.service(), "/dev/faucet", json{{"address", walletAddress}, {"eth", "1"}, {"usdg", "1000"}});
        ASSERT_FALSE(h.act("refreshBalances", json{{"address", walletAddress}}).error);
        h.runUntil([&] { return recordsOfType(h, "receive").size() == 1; }, "the deposit");
        json deposit = recordsOfType(h, "receive")[0];
        EXPECT_EQ(deposit["amount"], "1000");
        EXPECT_EQ(deposit["asset"], "USDG");
        EXPECT_EQ(deposit["status"], "confirmed");
        // A counterparty of the zero address marks the deposit as minted.
        EXPECT_EQ(deposit["counterparty"], "0x0000000000000000000000000000000000000000");  // minted
        json mint = devnet.rpcCall("eth_getTransactionReceipt", json::array({deposit["hash"]}));
        EXPECT_EQ(mint["status"], "0x1");

        // Accepted by the relay and mined: pending, then confirmed with the network transaction.
        auto toast = send(h, "USDG", recipient, "5");
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        // "operation" marks the relay path, as against "direct" for the fallback.
        EXPECT_EQ(h.state().transactions[0]["via"], "operation");
        // The devnet mines at once, so the record may already be settled here.
        h.runUntil([&] { return h.state().transactions[0]["status"] == "confirmed"; }, "confirmation");
        json sent = h.state().transactions[0];
        ASSERT_TRUE(sent.contains("operationHash"));
        const std::string opHash = sent["operationHash"];
        // The operation hash differs from the hash of the network transaction that carried it.
        // That transaction went to the EntryPoint, and a log in its receipt carries the operation
        // hash as its second topic.
        EXPECT_NE(opHash, sent["hash"]);
        json receipt = devnet.rpcCall("eth_getTransactionReceipt", json::array({sent["hash"]}));
        EXPECT_EQ(receipt["status"], "0x1");
        EXPECT_EQ(Devnet::lower(receipt["to"]), Devnet::lower(devnet.ready["entryPoint"]));
        // That transaction carries the operation's event.
        bool carriesEvent = false;
        for (const auto& log : receipt["logs"]) {
            carriesEvent = carriesEvent || (log["topics"].size() > 1 && Devnet::lower(log["topics"][1]) == Devnet::lower(opHash));
        }
        EXPECT_TRUE(carriesEvent);
        // The balances are read again once it settled.
        h.advance(2500);
        h.runUntil([&] { return h.state().usdgBalance == "995.00"; }, "balances after confirmation");

        // Mined with its call reverted: failed, with the notice and its reason.
        devnet.post(devnet.service(), "/dev/relay", json{{"next", "revert"}});
        toast = send(h, "USDG", recipient, "7");
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        h.runUntil([&] { return h.state().transactions[0]["status"] != "pending"; }, "the reverted transfer");
        EXPECT_EQ(h.state().transactions[0]["status"], "failed");
        EXPECT_EQ(h.state().transactions[0]["reason"], "Reverted on chain");
        ASSERT_EQ(h.toastsTitled("Transfer Failed").size(), 1u);
        EXPECT_EQ(h.toastsTitled("Transfer Failed")[0].message,
                  "7 USDG to " + recipient.substr(0, 6) + "..." + recipient.substr(38) + ": Reverted on chain");
        // The recipient still holds the first 5 USDG, so the reverted 7 never arrived.
        EXPECT_EQ(devnet.usdgBalance(recipient), eth::u256(5000000));

        // Accepted and never sent: pending until the bound, then failed.
        devnet.post(devnet.service(), "/dev/relay", json{{"next", "drop"}});
        toast = send(h, "ETH", recipient, "0.01");
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        const std::string droppedId = h.state().transactions[0]["id"];
        // After three poll intervals, each followed by 300 ms of real time for the requests to be
        // answered, the record must still be pending.
        for (int i = 0; i < 3; ++i) {
            h.advance(TRANSFER_POLL_MS);
            // Time for the poll's requests to be answered.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            h.runUntil([&] { return std::chrono::steady_clock::now() > until; }, "a poll");
        }
        EXPECT_EQ(h.state().transactions[0]["status"], "pending");
        // Moving past the inclusion bound fails the record in place. The same id remains at the
        // top, with no new record.
        h.advance(INCLUSION_BOUND_MS);
        h.runUntil([&] { return h.state().transactions[0]["status"] != "pending"; }, "the time bound");
        EXPECT_EQ(h.state().transactions[0]["id"], droppedId);
        EXPECT_EQ(h.state().transactions[0]["status"], "failed");
        EXPECT_EQ(h.state().transactions[0]["reason"], "Not included in time");
        ASSERT_FALSE(h.toastsTitled("Transfer Failed").empty());
        EXPECT_EQ(h.toastsTitled("Transfer Failed").back().message,
                  "0.01 ETH to " + recipient.substr(0, 6) + "..." + recipient.substr(38) + ": Not included in time");

        // The fallback: the receipt of the device key's transaction settles it.
        devnet.post(devnet.service(), "/dev/faucet",
                    json{{"address", h.state().walletSummary->shardAAddress}, {"eth", "1"}, {"usdg", "0"}});
        devnet.post(devnet.service(), "/dev/relay", json{{"refuse", true}});
        toast = send(h, "ETH", recipient, "0.02");
        devnet.post(devnet.service(), "/dev/relay", json{{"refuse", false}});
        ASSERT_EQ(toast.title, "Transfer Complete") << toast.message;
        // The direct record keeps the device transaction's hash after settling and never gains an
        // operationHash.
        EXPECT_EQ(h.state().transactions[0]["via"], "direct");
        const std::string directHash = h.state().transactions[0]["hash"];
        h.runUntil([&] { return h.state().transactions[0]["status"] == "confirmed"; }, "the direct send's receipt");
        EXPECT_EQ(h.state().transactions[0]["hash"], directHash);
        EXPECT_FALSE(h.state().transactions[0].contains("operationHash"));

        // A second deposit, read at the next Sync.
        devnet.post(devnet.service(), "/dev/faucet", json{{"address", walletAddress}, {"eth", "0"}, {"usdg", "25.5"}});
        ASSERT_FALSE(h.act("refreshBalances", json{{"address", walletAddress}}).error);
        h.runUntil([&] { return recordsOfType(h, "receive").size() == 2; }, "the second deposit");
        EXPECT_EQ(recordsOfType(h, "receive")[0]["amount"], "25.5");
        h.runUntil([&] { return !h.state().isSyncing; }, "the sync");
        h.settle();
    }

    // Started again on the same storage: the history is read from the chain again, and each
    // deposit is listed once.
    Harness h(devnetSettings(devnet), std::make_shared<FlakyStore>(), sealed);
    // The cursor forgotten: the whole range since creation is read again.
    sealed->remove(incomingCursorKey(walletAddress));
    h.host.saveKey(deviceKey);
    // Later than everything the first run wrote (its virtual clock started at the same time).
    h.clock->advance(2 * INCLUSION_BOUND_MS);
    h.controller->start();
    h.runUntil([&] { return h.state().wallet && h.state().usdgBalance != "0.00" && !h.state().isSyncing; },
               "the wallet after the restart");
    devnet.post(devnet.service(), "/dev/faucet", json{{"address", walletAddress}, {"eth", "0"}, {"usdg", "3"}});
    ASSERT_FALSE(h.act("refreshBalances", json{{"address", walletAddress}}).error);
    h.runUntil([&] { return recordsOfType(h, "receive").size() >= 3; }, "the third deposit");
    h.settle();
    auto receives = recordsOfType(h, "receive");
    // Newest first: 3, 25.5 and 1000, each once even though the range was read again. The four
    // sends are USDG 5, the reverted USDG 7, the dropped ETH and the direct ETH.
    ASSERT_EQ(receives.size(), 3u);
    EXPECT_EQ(receives[0]["amount"], "3");
    EXPECT_EQ(receives[1]["amount"], "25.5");
    EXPECT_EQ(receives[2]["amount"], "1000");
    EXPECT_EQ(recordsOfType(h, "send").size(), 4u);
    std::filesystem::remove_all(storeDir);
}

}  // namespace
}  // namespace quorvant::app::test
