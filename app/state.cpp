/*
 * Turns the application state into the JSON object the page draws, and supplies the helpers it
 * uses: the per-wallet history key, the dollar total and the UTC clock text. publishedState copies
 * most AppState fields under their own names, in a fixed key order, since ordered_json keeps
 * insertion order when dumped. It writes no entry for shardAKey, apiKey, ownersToCheck or the
 * wallet pointer itself. A price that may be non-finite is published as 0, and an absent optional
 * text as null. History entries stay in state exactly as parsed, and only the JSON objects among
 * them reach the page.
 */
#include "app/state.hpp"

#include "net/json.hpp"

#include "app/messages.hpp"
#include "chain/units.hpp"
#include "eth/address.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvant::app {
namespace {

using Json = nlohmann::ordered_json;

// Reads only the number at the start of the text, so "1.5abc" gives 1.5. Text with no leading
// number, or an infinite or NaN result, gives 0.
double numberOr0(const std::string& text) {
    auto value = chain::readLeadingNumber(text);
    return value && std::isfinite(*value) ? *value : 0.0;
}

// An absent value becomes JSON null rather than an empty string, so the page can tell "none" from
// "empty".
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json toJson(const SimulationRecord& s) {
    Json out = Json::object();
    out["status"] = s.status;
    out["gasLimit"] = s.gasLimit;
    out["gasPriceGwei"] = s.gasPriceGwei;
    out["estimatedFeeEth"] = s.estimatedFeeEth;
    out["estimatedFeeUsd"] = s.estimatedFeeUsd;
    out["message"] = s.message;
    return out;
}

Json toJson(const ToastRecord& t) {
    Json out = Json::object();
    out["id"] = t.id;
    out["type"] = t.type;
    out["title"] = t.title;
    out["message"] = t.message;
    return out;
}

Json toJson(const WalletSummary& w) {
    Json out = Json::object();
    out["address"] = w.address;
    out["shardAAddress"] = w.shardAAddress;
    out["shardBAddress"] = w.shardBAddress;
    out["serviceHost"] = w.serviceHost;
    return out;
}

}  // namespace

std::string historyKey(std::string_view address) {
    std::string key = "quorvant_transactions_";
    // Lowers ASCII letters only, so a checksummed address and its all-lower form share one key:
    // "0xAbCDEF" becomes the prefix plus "0xabcdef".
    for (char c : address) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

double totalUsd(const AppState& state) {
    // A NaN price would turn the whole sum into NaN, so it counts as 0. Example: "12.50", "0.5000"
    // and 3000 give 12.5 + 1500 = 1512.5.
    double price = std::isfinite(state.ethPrice) ? state.ethPrice : 0.0;
    return numberOr0(state.usdgBalance) + numberOr0(state.ethBalance) * price;
}

std::string utcClockText(std::int64_t ms) {
    // Integer division truncates toward zero, so negative times are shifted to round down instead.
    // For -1 ms, (-1 - 999) / 1000 = -1 s, which prints 23:59:59 UTC; plain -1 / 1000 would give
    // 0.
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // Holds the 12 characters of "HH:MM:SS UTC" plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d UTC", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

Json toJson(const HistoryRecord& r) {
    Json out = Json::object();
    out["id"] = r.id;
    // With no hash the key is left out entirely rather than written as null.
    if (r.hash) out["hash"] = *r.hash;
    out["type"] = r.type;
    out["counterparty"] = r.counterparty;
    out["amount"] = r.amount;
    out["asset"] = r.asset;
    out["timestamp"] = r.timestamp;
    out["status"] = r.status;
    return out;
}

std::optional<Json> parseHistory(const std::string& text) {
    auto doc = net::tryParseJsonAs<Json>(text);
    // Valid JSON that is not a list, such as a single object, is refused like unreadable text.
    if (!doc || !doc->is_array()) return std::nullopt;
    return doc;
}

Json publishedState(const AppState& s, const std::string& explorerBaseUrl) {
    Json out = Json::object();
    // Published only when both the wallet and its summary are set; otherwise null.
    out["wallet"] = s.wallet && s.walletSummary ? toJson(*s.walletSummary) : Json(nullptr);
    out["walletAddress"] = s.walletAddress;
    out["ownerCheck"] = s.ownerCheck;
    out["shardCAddress"] = s.shardCAddress;
    out["shardCKey"] = s.shardCKey;
    out["totpEnrolled"] = s.totpEnrolled;
    out["ethBalance"] = s.ethBalance;
    out["usdgBalance"] = s.usdgBalance;
    out["isSyncing"] = s.isSyncing;
    out["lastSyncTime"] = s.lastSyncTime;
    out["ethPrice"] = std::isfinite(s.ethPrice) ? s.ethPrice : 0.0;
    out["ethPriceTime"] = s.ethPriceTime;
    out["gasPriceGwei"] = s.gasPriceGwei;
    out["totalUsd"] = totalUsd(s);
    out["explorerBaseUrl"] = explorerBaseUrl;
    out["showSplash"] = s.showSplash;
    out["activeView"] = s.activeView;
    out["isSendOpen"] = s.isSendOpen;
    out["isReceiveOpen"] = s.isReceiveOpen;
    out["isBackupOpen"] = s.isBackupOpen;
    out["isRecoverOpen"] = s.isRecoverOpen;
    out["receiveQr"] = optionalText(s.receiveQr);
    out["revealBackupKey"] = s.revealBackupKey;
    out["showBackupHelp"] = s.showBackupHelp;
    out["revealShardCKey"] = s.revealShardCKey;
    out["openFaqIndex"] = s.openFaqIndex ? Json(*s.openFaqIndex) : Json(nullptr);
    out["sendAssetChoice"] = s.sendAssetChoice;
    out["sendRecipient"] = s.sendRecipient;
    // The whole recipient as it is signed, shown under its short form in the preview.
    auto recipient = eth::tryParseAddress(s.sendRecipient);
    // Empty when the text does not parse as an address. The tests show that all-upper-case text is
    // refused, while lower case or correct checksum case is accepted.
    out["sendRecipientChecksum"] = recipient ? eth::toChecksumAddress(*recipient) : std::string();
    out["sendAmount"] = s.sendAmount;
    out["sendStep"] = s.sendStep;
    out["isSimulating"] = s.isSimulating;
    out["simulation"] = s.simulation ? toJson(*s.simulation) : Json(nullptr);
    out["lastTxHash"] = optionalText(s.lastTxHash);
    out["isBusy"] = s.isBusy;
    out["recoverAddress"] = s.recoverAddress;
    out["recoverShardCKey"] = s.recoverShardCKey;
    out["recoverCode"] = s.recoverCode;
    out["isRecovering"] = s.isRecovering;
    out["totpSecret"] = optionalText(s.totpSecret);
    out["totpUri"] = optionalText(s.totpUri);
    out["totpQr"] = optionalText(s.totpQr);
    out["pairingCode"] = s.pairingCode;
    out["isConfirmingTotp"] = s.isConfirmingTotp;
    // The history keeps entries as stored; the page gets the ones that are records.
    Json transactions = Json::array();
    for (const auto& entry : s.transactions) {
        // Only objects are sent. Stored numbers, strings or other entries stay in
        // state.transactions, so writing the list back keeps them.
        if (entry.is_object()) transactions.push_back(entry);
    }
    out["transactions"] = std::move(transactions);
    Json toasts = Json::array();
    for (const auto& toast : s.toasts) toasts.push_back(toJson(toast));
    out["toasts"] = std::move(toasts);
    out["utcClock"] = s.utcClock;
    return out;
}

}  // namespace quorvant::app
