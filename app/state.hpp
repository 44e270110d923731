#pragma once
/// The application state held on the interface loop, its records, and the form the page
/// sees: every field by its name except the device key and the API key, the wallet as a
/// summary, and the derived total in dollars.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::wallet {
class ThresholdWallet;
}

namespace quorvant::app {

/// One transfer of the history. Its JSON keys come in this order; a missing hash is left out.
struct HistoryRecord {
    std::string id;
    std::optional<std::string> hash;
    std::string type;
    std::string counterparty;
    std::string amount;
    std::string asset;
    std::int64_t timestamp = 0;
    std::string status;
};

struct SimulationRecord {
    std::string status;
    std::uint64_t gasLimit = 0;
    std::string gasPriceGwei;
    std::string estimatedFeeEth;
    std::string estimatedFeeUsd;
    std::string message;
};

struct ToastRecord {
    std::string id;
    std::string type;
    std::string title;
    std::string message;
};

/// What the page shows of the loaded wallet.
struct WalletSummary {
    std::string address;
    std::string shardAAddress;
    std::string shardBAddress;
    std::string serviceHost;
};

struct AppState {
    // Wallet identity
    std::shared_ptr<wallet::ThresholdWallet> wallet;
    std::optional<WalletSummary> walletSummary;  // set with wallet, never apart from it
    std::string walletAddress;
    /// What the chain says of walletAddress: "none" without a wallet, "pending" until it answers,
    /// "verified" when every shard in ownersToCheck is an owner of it, "failed" when one is not.
    /// No QR code of the address is drawn until "verified".
    std::string ownerCheck = "none";
    std::vector<std::string> ownersToCheck;  // never published
    std::string shardAKey;  // never published
    std::string shardCAddress;
    std::string shardCKey;
    std::string apiKey;  // never published
    bool totpEnrolled = false;

    // Balances and market
    std::string ethBalance = "0.0000";
    std::string usdgBalance = "0.00";
    bool isSyncing = false;
    std::int64_t lastSyncTime = 0;
    double ethPrice = 2450;
    std::int64_t ethPriceTime = 0;
    std::string gasPriceGwei = "1.06";

    // Navigation and dialogs
    bool showSplash = true;
    std::string activeView = "wallet";
    bool isSendOpen = false;
    bool isReceiveOpen = false;
    bool isBackupOpen = false;
    bool isRecoverOpen = false;
    std::optional<std::string> receiveQr;
    bool revealBackupKey = false;
    bool showBackupHelp = false;
    bool revealShardCKey = false;
    std::optional<int> openFaqIndex;

    // Send form
    std::string sendAssetChoice = "USDG";
    std::string sendRecipient;
    std::string sendAmount;
    std::string sendStep = "form";
    bool isSimulating = false;
    std::optional<SimulationRecord> simulation;
    std::optional<std::string> lastTxHash;
    bool isBusy = false;

    // Recovery form and pairing
    std::string recoverAddress;
    std::string recoverShardCKey;
    std::string recoverCode;
    bool isRecovering = false;
    std::optional<std::string> totpSecret;
    std::optional<std::string> totpUri;
    std::optional<std::string> totpQr;
    std::string pairingCode;
    bool isConfirmingTotp = false;

    // Lists and clock
    nlohmann::ordered_json transactions = nlohmann::ordered_json::array();  // newest first, entries as stored
    std::vector<ToastRecord> toasts;          // oldest first
    std::string utcClock;
};

/// The stored keys.
namespace keys {
inline constexpr const char* WALLET_ADDRESS = "quorvant_wallet_address";
inline constexpr const char* API_KEY = "quorvant_api_key";
inline constexpr const char* SHARD_B_ADDRESS = "quorvant_shard_b_address";
inline constexpr const char* SHARD_C_ADDRESS = "quorvant_shard_c_address";
inline constexpr const char* TOTP_ENROLLED = "quorvant_totp_enrolled";
inline constexpr const char* ETH_PRICE = "quorvant_eth_price";
inline constexpr const char* ETH_PRICE_TIME = "quorvant_eth_price_time";
inline constexpr const char* OLD_TRANSACTIONS = "quorvant_transactions";
inline constexpr const char* OLD_SHARD_C_KEY = "quorvant_shard_c_key";
}  // namespace keys

/// "quorvant_transactions_" and the address in lower case.
std::string historyKey(std::string_view address);

/// usdgBalance + ethBalance × ethPrice; a text that does not read as a number, or a price
/// that is not a number, counts as 0.
double totalUsd(const AppState& state);

/// The published state as one JSON object. explorerBaseUrl is the build's explorer address.
nlohmann::ordered_json publishedState(const AppState& state, const std::string& explorerBaseUrl);

/// "HH:MM:SS UTC" for a time in milliseconds since the epoch.
std::string utcClockText(std::int64_t ms);

/// The record's JSON form, keys in field order.
nlohmann::ordered_json toJson(const HistoryRecord& record);
/// The stored list of a wallet; no value when the text is not a JSON list. Entries are kept
/// as they were stored, so rewriting the list loses nothing of them.
std::optional<nlohmann::ordered_json> parseHistory(const std::string& text);

}  // namespace quorvant::app
