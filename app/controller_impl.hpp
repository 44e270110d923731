#pragma once
// Inside of the controller, shared by its source files. Everything here runs on the
// interface loop unless a comment says otherwise.

#include "app/controller.hpp"
#include "chain/chain_client.hpp"
#include "chain/chain_sync.hpp"
#include "chain/direct_send.hpp"
#include "chain/rpc.hpp"
#include "eth/secret.hpp"
#include "eth/u256.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvant::app {

using Json = nlohmann::ordered_json;

/// Zeroes a secret's bytes and empties it.
using eth::wipe;

/// How often pending transfers are asked about, and how long one may stay unincluded before it
/// counts as failed (a later look at the chain may still confirm it).
inline constexpr std::int64_t TRANSFER_POLL_MS = 3000;
inline constexpr std::int64_t INCLUSION_BOUND_MS = 10 * 60 * 1000;
inline constexpr const char* NOT_INCLUDED_REASON = "Not included in time";
inline constexpr const char* REVERTED_REASON = "Reverted on chain";
/// The blocks one log request covers; a wallet this computer did not create is read from at
/// most this far back; one read asks at most this many times (the rest waits for the next).
inline constexpr std::uint64_t LOG_RANGE_BLOCKS = 5000;
inline constexpr std::uint64_t RESTORED_LOOKBACK_BLOCKS = 50000;
inline constexpr int MAX_LOG_REQUESTS_PER_READ = 20;

/// The stored block where this computer created the wallet, and the next block whose incoming
/// transfers are still to be read.
std::string walletBlockKey(std::string_view address);
std::string incomingCursorKey(std::string_view address);

/// Creation and transfers share isBusy: either one running refuses both.
inline constexpr const char* BUSY_REPLY = "A transfer or an account creation is already running";

struct Controller::Impl {
    Impl(HostPort& host, Settings settings, asio::io_context* external);
    ~Impl();

    // --- loop and lifetime ---
    void start();
    void stop();
    void cancelEverything();
    /// Starts background work that stop() ends. what names it in the log if it throws.
    void launch(asio::awaitable<void> work, std::string what);
    std::int64_t now() const;
    asio::awaitable<void> sleepFor(std::int64_t ms);

    // --- state and publishing ---
    /// The values of the first drawing: the clock, the enrolment flag and the cached price.
    void initialState();
    /// The state for writing: every write is published at the end of this loop turn.
    AppState& mut();
    void flush();
    Json published() const;

    // --- view actions ---
    void dispatch(const std::string& action, const nlohmann::json& args, const Reply& reply);
    std::optional<std::string> applySet(const nlohmann::json& args);

    // --- messages (messages.cpp holds the texts) ---
    void notify(const std::string& type, const std::string& title, const std::string& message);
    void dismissToast(const std::string& id);
    void copyToClipboard(const std::string& text, const std::string& label);
    void logLine(const char* level, const std::string& fixedText, const std::string& errorText);
    void logError(const std::string& fixedText, const std::string& errorText) { logLine("error", fixedText, errorText); }
    void logWarning(const std::string& fixedText, const std::string& errorText) { logLine("warning", fixedText, errorText); }

    // --- start-up and the wallet's surroundings ---
    void runStartup();
    asio::awaitable<void> clockLoop();
    asio::awaitable<void> splashTimer();
    asio::awaitable<void> healthPing();
    asio::awaitable<void> loadSavedWallet();
    /// Sets walletAddress; when it changes the history is loaded again and, while the receive
    /// dialog is open, its QR code redrawn.
    void setWalletAddress(const std::string& address);
    void loadHistory();
    /// A wallet's stored history list; empty when absent or unreadable.
    Json storedHistory(const std::string& address);
    void drawReceiveQr();
    /// Stores a wallet's history list; a failure is ignored.
    void storeHistory(const std::string& address, const Json& list);
    void clearWalletIdentity();

    // --- account flows (account_flows.cpp) ---
    // The start* calls run on the turn of the view action: each refuses (with the action's
    // reply text) while its flow runs, and sets its busy flag before anything can interleave.
    std::optional<std::string> startCreateAccount();
    std::optional<std::string> startSubmitRecovery();
    /// Answers through reply when the flow has ended; a refusal is returned instead.
    std::optional<std::string> startConfirmTotpPairing(Reply reply);
    /// isBusy is set by startCreateAccount.
    asio::awaitable<void> createAccount();
    asio::awaitable<void> resetWallet();
    /// The form's trimmed address (lower case), Shard C key and code; isRecovering is set.
    asio::awaitable<void> submitRecovery(std::string address, std::string shardCKey, std::string code);
    asio::awaitable<void> startTotpPairing();
    /// isConfirmingTotp is set. True exactly when the service accepted the code.
    asio::awaitable<bool> confirmTotpPairing(std::shared_ptr<wallet::ThresholdWallet> loaded, std::string code);
    /// Sets the wallet and what goes with it in the state: its summary, the address (which
    /// loads its history), the device key, the API key and Shard C's address.
    void installWallet(std::shared_ptr<wallet::ThresholdWallet> loaded, const std::string& shardAKey,
                       const std::string& apiKey, const std::string& shardCAddress,
                       std::vector<std::string> ownersToCheck);
    /// Asks the chain whether the loaded wallet's account has the shards of ownersToCheck as
    /// owners, unless it has already said yes or a question for this wallet is open. Runs with
    /// every balance refresh (each Sync) and when the Receive dialog opens.
    void checkOwners();
    asio::awaitable<void> askOwners(std::shared_ptr<wallet::ThresholdWallet> loaded, std::vector<std::string> owners);
    void notifyNotOwner();
    /// The host of the service's base URL, as the Shard Health view names it.
    std::string serviceHost() const;

    // --- send flow (send_flow.cpp) ---
    void openSendDialog();
    /// The checks shared by the preview and the confirmation; false after raising their notice
    /// (or silently without a wallet).
    bool validateTransfer();
    void previewTransfer();
    asio::awaitable<void> simulateTransfer(std::string recipient, std::string amountText, std::string asset);
    std::optional<std::string> startConfirmTransfer();
    /// What a transfer uses, taken when it starts: a wallet change during its waits never
    /// reaches it. isBusy is set.
    struct PendingTransfer {
        std::shared_ptr<wallet::ThresholdWallet> wallet;
        std::string deviceKey;  // wiped when the transfer ends
        std::string address;    // the sending account; its history key is derived from it
        std::string asset;
        std::string recipient;
        std::string amountText;
        chain::DirectSendLimits limits;  // for the fallback, from what the preview showed
    };
    asio::awaitable<void> confirmTransfer(PendingTransfer transfer);

    // --- transfers on the chain (transfer_watch.cpp) ---
    /// Starts the watcher of the shown wallet unless it runs (then it looks again at once).
    /// readChain: also read incoming transfers and ask again about records given up on by time
    /// (start-up and Sync).
    void watchChain(bool readChain);
    asio::awaitable<void> watchLoop();
    /// Settles what the chain has decided; true while a record stays pending.
    asio::awaitable<bool> settleRecords(std::string address, bool recheckExpired);
    void settleRecord(const std::string& address, const std::string& id, const std::string& status,
                      const std::optional<std::string>& networkHash, const std::string& reason);
    asio::awaitable<void> readIncoming(std::string address);
    /// The wallet's list: the one on screen when it is shown, else the stored one.
    Json historyOf(const std::string& address);
    /// Stores the list, and shows it when the wallet is shown.
    void writeHistory(const std::string& address, Json list);

    // --- chain and market (chain_wiring.cpp) ---
    void makeChainClients();
    /// The cached price and its time from storage, for the first drawing.
    void initialPrice();
    void startPriceTimer();
    void refreshBalances(const std::string& address);
    void refreshGasPrice();
    void refreshEthPrice(bool force);
    /// EntryPoint.getNonce(account, 0).
    asio::awaitable<eth::BigInt> readAccountNonce(std::string account);
    /// The network's estimate for the plain transfer, the account as sender. Throws on failure.
    asio::awaitable<std::uint64_t> estimateTransferGas(std::string asset, std::string from, std::string to,
                                                       eth::BigInt amount);
    /// The transfer sent by the device key alone; returns the transaction hash.
    asio::awaitable<std::string> directTransfer(std::string deviceKey, std::string asset, std::string to,
                                                eth::BigInt amount, chain::DirectSendLimits limits);
    bool isFallbackTrigger(const std::string& submitErrorText) const;
    eth::BigInt toBaseUnits(const std::string& text, int decimals) const;
    std::string fixedDecimals(double value, int decimals) const;

    // --- host ---
    asio::awaitable<nlohmann::json> invokeHost(std::string name, nlohmann::json args);

    HostPort& host;
    Settings settings;
    std::unique_ptr<asio::io_context> ownLoop;
    asio::io_context& io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
    std::thread thread;
    std::mutex runMutex;
    std::condition_variable runEnded;
    bool threadDone = false;

    std::shared_ptr<net::Clock> clock;
    std::shared_ptr<KeyValueStore> store;
    net::HttpClient http{2};
    chain::RpcIdCounter rpcIds;
    std::unique_ptr<chain::RpcTransport> rpc;
    std::unique_ptr<chain::ChainClient> chainClient;
    std::unique_ptr<chain::ChainState> chainState;
    std::unique_ptr<chain::PriceStorage> priceStorage;
    std::unique_ptr<chain::ChainSync> sync;

    AppState st;
    Json lastPublished;
    bool flushPending = false;
    bool started = false;
    bool stopped = false;

    bool watchRunning = false;
    bool watchAgain = false;
    bool chainReadWanted = false;

    std::shared_ptr<wallet::ThresholdWallet> ownerCheckFor;  // the wallet whose question is open

    std::map<std::uint64_t, net::Task> tasks;
    std::uint64_t nextTaskId = 0;
};

}  // namespace quorvant::app
