// Bringing a wallet onto this computer, taking it away, and arming its recovery.

#include "app/controller_impl.hpp"

#include "app/messages.hpp"
#include "app/qr.hpp"
#include "eth/address.hpp"
#include "eth/secret.hpp"
#include "wallet/service_client.hpp"
#include "wallet/threshold_wallet.hpp"

#include <sodium.h>

namespace quorvant::app {
namespace {

// Shard B address given to a recovered wallet's cosigner when the service lookup gives no answer,
// since no stored value is read in that flow.
constexpr const char* ZERO_ADDRESS = "0x0000000000000000000000000000000000000000";

// The same six characters that std::isspace accepts in the C locale, tested directly so the result
// does not depend on the current locale.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Both ends move inward past whitespace. For "  0xAb\n", begin stops at 2 and end at 6, giving
// "0xAb". A text of only whitespace drives begin up to end and yields an empty string.
std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Only ASCII capitals change and every other byte is kept, so "0xAbC" becomes "0xabc". The
// recovery flow uses this to put the typed address into one form before it is stored and compared.
std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The code must be exactly six ASCII digits: "12345" and "12 456" both fail. Nothing is trimmed
// here, so callers trim first.
bool isSixDigits(const std::string& code) {
    if (code.size() != 6) return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A connection that got no answer at all: worth another try while the service warms up.
bool isNetworkFailure(const std::string& text) {
    // This is a substring search, so any of the three phrases anywhere inside a longer error text
    // counts as a failure to connect.
    return text.find("Load failed") != std::string::npos || text.find("Failed to fetch") != std::string::npos ||
           text.find("NetworkError") != std::string::npos;
}

}  // namespace

std::string Controller::Impl::serviceHost() const {
    const std::string& url = settings.serviceBaseUrl;
    auto start = url.find("://");
    // With no "://", the whole text from position 0 is read as the authority.
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // rfind takes the last '@', so a user part that itself holds '@' is still removed whole.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 literal is kept with its brackets and cut at ']', so its own colons are not
    // read as a port. If no ']' follows, npos + 1 wraps to zero and the result is empty.
    if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
    // Cuts at the first ':', which drops a port. Without a ':', find returns npos and substr keeps
    // the whole authority.
    return authority.substr(0, authority.find(':'));
}

// Makes the given wallet current. It resets the owner check to pending with the owners to check,
// builds the summary, replaces the held secrets and sets the address last. Until askOwners
// verifies the wallet, drawReceiveQr offers no deposit code.
void Controller::Impl::installWallet(std::shared_ptr<wallet::ThresholdWallet> loaded, const std::string& shardAKey,
                                     const std::string& apiKey, const std::string& shardCAddress,
                                     std::vector<std::string> ownersToCheck) {
    AppState& s = mut();
    // The service named the account; only the chain can say it is this wallet's. Until it has,
    // no QR code of the address is offered for deposits.
    s.ownerCheck = "pending";
    s.ownersToCheck = std::move(ownersToCheck);
    // Any QR code drawn for the previous wallet's address is dropped.
    s.receiveQr.reset();
    s.walletSummary = WalletSummary{loaded->address(), loaded->shardA().address(), loaded->shardB().address(),
                                    serviceHost()};
    // The address is copied out here because the next line moves loaded into the state.
    std::string address = loaded->address();
    s.wallet = std::move(loaded);
    // The previous key is passed to wipe before the new one is assigned.
    wipe(s.shardAKey);
    s.shardAKey = shardAKey;
    s.apiKey = apiKey;
    s.shardCAddress = shardCAddress;
    // Runs last so the owner check is already pending. If the address changed, history is reloaded
    // from the store, and an open receive dialog gets no QR code, because drawReceiveQr finds the
    // check unverified.
    setWalletAddress(address);
}

// The reverse of installWallet. It also clears shardCKey, which installWallet leaves for the
// create and recovery flows to set.
void Controller::Impl::clearWalletIdentity() {
    AppState& s = mut();
    s.wallet.reset();
    s.walletSummary.reset();
    s.ownerCheck = "none";
    s.ownersToCheck.clear();
    s.receiveQr.reset();
    setWalletAddress("");
    wipe(s.shardAKey);
    wipe(s.apiKey);
    s.shardCAddress.clear();
    wipe(s.shardCKey);
}

// ---------------------------------------------------------------------------------------------

asio::awaitable<void> Controller::Impl::loadSavedWallet() {
    try {
        std::string command = "load_shard_a";
        nlohmann::json noArgs = nlohmann::json::object();
        // The host answers load_shard_a with the device key as a string. Any other kind of answer
        // is treated as no key.
        nlohmann::json loaded = co_await invokeHost(std::move(command), std::move(noArgs));
        std::string deviceKey = loaded.is_string() ? loaded.get<std::string>() : std::string();
        // The key has already been copied out, so the strings left in the reply are wiped.
        eth::wipeJsonStrings(loaded);
        // A missing entry reads as an empty string. A store that throws ends in the catch below.
        auto read = [this](const char* key) { return store->get(key).value_or(""); };
        std::string address = read(keys::WALLET_ADDRESS);
        std::string apiKey = read(keys::API_KEY);
        std::string shardBAddress = read(keys::SHARD_B_ADDRESS);
        std::string shardCAddress = read(keys::SHARD_C_ADDRESS);
        // If any of the five values is missing, there is no saved wallet to open. The function
        // returns with no notice, so the welcome screen shows, and the key is wiped first.
        if (deviceKey.empty() || address.empty() || apiKey.empty() || shardBAddress.empty() || shardCAddress.empty()) {
            wipe(deviceKey);
            co_return;
        }
        // The device shard signs locally from the stored key. RemoteCosigner takes Shard B's part
        // through the service at settings.serviceBaseUrl.
        auto device = wallet::LocalShardSigner::fromPrivateKey(deviceKey, "device");
        wallet::RemoteCosigner cosigner(http, shardBAddress, address, settings.serviceBaseUrl);
        wallet::ThresholdWalletFields fields{address, device, cosigner, shardCAddress, apiKey, 0,
                                             settings.serviceBaseUrl, ""};
        auto restored = std::make_shared<wallet::ThresholdWallet>(http, std::move(fields));
        // A restored wallet has only its device address checked as an owner. A created wallet also
        // has its Shard C address checked.
        installWallet(std::move(restored), deviceKey, apiKey, shardCAddress, {device.address()});
        wipe(deviceKey);
        // Removed after each load that gets this far.
        store->remove(keys::OLD_SHARD_C_KEY);
        // Besides reading balances, this starts the owner check and the chain watch.
        refreshBalances(address);
    } catch (...) {
        // A stored wallet that does not open (a locked keyring, a damaged file) must not look
        // like a first start: the welcome screen offers Create, and the user needs to know why.
        const std::string why = errorText(std::current_exception());
        logError("Failed to load saved wallet:", why);
        notify("error", "Saved Wallet Not Opened",
               why + ". Nothing was changed; unlock the keyring if asked and restart QUORVANT.");
    }
}

// A nullopt reply means the request was taken. While isBusy is set, the busy text goes back
// instead. createAccount clears isBusy on both of its endings.
std::optional<std::string> Controller::Impl::startCreateAccount() {
    if (st.isBusy) return std::string(BUSY_REPLY);
    mut().isBusy = true;
    launch(createAccount(), "createAccount");
    return std::nullopt;
}

// Makes up to three attempts. Only a failure that isNetworkFailure recognises is retried, after
// 2.5 s; any other error ends the loop at once. Each attempt creates a new wallet from the start.
asio::awaitable<void> Controller::Impl::createAccount() {
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::exception_ptr error;
        std::string address;
        try {
            // Incoming transfers are read from here on; no deposit can come before the account.
            std::optional<std::uint64_t> createdAt;
            try {
                // The block number is read before the account exists, so reading incoming
                // transfers from it misses nothing. If the read fails, createdAt stays empty.
                createdAt = co_await chainClient->getBlockNumber();
            } catch (...) {
                // Unknown: see the store below.
            }
            wallet::CreateOptions options;
            options.apiUrl = settings.serviceBaseUrl;
            wallet::CreatedWallet created = co_await wallet::ThresholdWallet::create(http, std::move(options));
            const wallet::ThresholdWallet& fresh = created.wallet;

            // Shard A's private key goes to the host before anything reaches the store. If the
            // host refuses it, the attempt fails with nothing stored.
            std::string command = "save_shard_a";
            nlohmann::json args = nlohmann::json::object();
            args["key"] = fresh.shardA().privateKey();
            co_await invokeHost(std::move(command), std::move(args));

            // These four values are the ones loadSavedWallet needs. If a later set throws, the
            // store holds only part of the set, which loadSavedWallet treats as no saved wallet.
            store->set(keys::WALLET_ADDRESS, fresh.address());
            store->set(keys::API_KEY, fresh.apiKey());
            store->set(keys::SHARD_B_ADDRESS, fresh.shardB().address());
            store->set(keys::SHARD_C_ADDRESS, created.shardC.address());
            try {
                // Written only when the block number was read.
                if (createdAt) store->set(walletBlockKey(fresh.address()), std::to_string(*createdAt));
            } catch (...) {
                // Then the wallet's incoming transfers are read as a restored wallet's are.
            }

            address = fresh.address();
            std::string shardAKey = fresh.shardA().privateKey();
            std::string apiKey = fresh.apiKey();
            // The shared wallet is a copy of created.wallet; fresh still refers to the original.
            auto loaded = std::make_shared<wallet::ThresholdWallet>(created.wallet);
            installWallet(std::move(loaded), shardAKey, apiKey, created.shardC.address(),
                          {fresh.shardA().address(), created.shardC.address()});
            wipe(shardAKey);
            wipe(mut().shardCKey);
            // Shard C's key stays in state for the backup dialog opened below. While it is held,
            // copyToClipboard marks a copy of exactly this text as secret.
            mut().shardCKey = created.shardC.privateKey();
        } catch (...) {
            error = std::current_exception();
        }
        // Kept outside the try, so a history write that fails counts neither as a creation failure
        // nor as a reason to retry.
        if (!error) {
            try {
                store->remove(keys::OLD_TRANSACTIONS);
                store->set(historyKey(address), "[]");
            } catch (...) {
                // The new wallet's empty history is written again with its first transfer.
            }
            // Set directly, so the list is empty even if the store writes above failed.
            mut().transactions = Json::array();
            mut().isBackupOpen = true;
            refreshBalances(address);
            notify("success", "Account Initialized", "Your 2-of-3 threshold account is ready.");
            mut().isBusy = false;
            co_return;
        }
        lastError = error;
        // Attempts 1 and 2 may wait and retry. If all three fail to connect, there are two 2.5 s
        // waits and then the third error is reported. A refusal on attempt 1 is reported at once.
        if (attempt < 3 && isNetworkFailure(errorText(error))) {
            co_await sleepFor(2500);
            continue;
        }
        break;
    }
    // Only the last attempt's error is shown.
    notify("error", "Account Creation Failed", friendlyError(lastError));
    mut().isBusy = false;
}

// Deletes shard A through the host, then clears the store. If either throws, the failure is only
// logged and all in-memory state stays as it was. Otherwise the identity, pairing and recovery
// inputs are cleared and the dialogs closed.
asio::awaitable<void> Controller::Impl::resetWallet() {
    try {
        std::string command = "delete_shard_a";
        nlohmann::json noArgs = nlohmann::json::object();
        co_await invokeHost(std::move(command), std::move(noArgs));
        store->clear();
        // In this same turn: a read begun before the reset and ending after it writes nothing back.
        sync->forgetReadsInFlight();
    } catch (...) {
        logError("Failed to reset wallet:", errorText(std::current_exception()));
        co_return;
    }
    clearWalletIdentity();
    AppState& s = mut();
    // The next wallet must not show this one's pairing, and the Shard C typed for a recovery is a
    // key: neither outlives the wallet.
    for (auto* secret : {&s.totpSecret, &s.totpUri, &s.totpQr}) {
        if (*secret) wipe(**secret);
        secret->reset();
    }
    wipe(s.pairingCode);
    wipe(s.recoverShardCKey);
    s.recoverAddress.clear();
    wipe(s.recoverCode);
    s.totpEnrolled = false;
    // Back to the texts shown before any balance has been read.
    s.usdgBalance = "0.00";
    s.ethBalance = "0.0000";
    s.transactions = Json::array();
    s.isBackupOpen = false;
    s.isSendOpen = false;
    s.isReceiveOpen = false;
    notify("info", "Wallet Reset", "Local wallet state cleared. You can now create a new wallet.");
}

// Checks the inputs in order and gives a notice for the first one that fails. Both a failed check
// and a launch return nullopt; only a recovery already running returns a text.
std::optional<std::string> Controller::Impl::startSubmitRecovery() {
    if (st.isRecovering) return std::string("A recovery is already running");
    // Emptiness is checked before trimming, so a field of only spaces passes here and fails the
    // check that follows.
    if (st.recoverAddress.empty() || st.recoverShardCKey.empty() || st.recoverCode.empty()) {
        notify("error", "Missing Details", "Please provide wallet address, Shard C key, and 6-digit TOTP code.");
        return std::nullopt;
    }
    if (!eth::isValidAddress(trim(st.recoverAddress))) {
        notify("error", "Invalid Address", "Wallet address must be a valid 0x-prefixed address.");
        return std::nullopt;
    }
    // Only the "0x" prefix is checked here. Whether the rest is a usable key shows when
    // fromPrivateKey parses it in submitRecovery, which reports through its catch.
    if (trim(st.recoverShardCKey).rfind("0x", 0) != 0) {
        notify("error", "Invalid Key", "Shard C key must be a valid 0x-prefixed hex string.");
        return std::nullopt;
    }
    if (!isSixDigits(trim(st.recoverCode))) {
        notify("error", "Invalid Code", "Please enter a valid 6-digit authenticator code.");
        return std::nullopt;
    }
    mut().isRecovering = true;
    // Trimmed copies are passed by value. The typed fields stay in state until resetWallet wipes
    // them.
    launch(submitRecovery(toLower(trim(st.recoverAddress)), trim(st.recoverShardCKey), trim(st.recoverCode)),
           "submitRecovery");
    return std::nullopt;
}

// Authorises a new device key for the account through the service. Then it saves that key, stores
// the account details and builds the wallet. The local key copy is wiped and isRecovering cleared
// on both success and failure.
asio::awaitable<void> Controller::Impl::submitRecovery(std::string address, std::string shardCKey, std::string code) {
    try {
        // A new device key is created for this computer and becomes its shard A.
        auto device = wallet::LocalShardSigner::create("device");
        auto shardC = wallet::LocalShardSigner::fromPrivateKey(shardCKey, "recovery");

        // The account's nonce, read just before the operation is built: a constant one would be
        // refused by the entry point as soon as the account has sent anything.
        eth::BigInt nonce = co_await readAccountNonce(address);
        wallet::RecoveryRequest request{address, shardC, code, device.address(), settings.serviceBaseUrl, 0, "", nonce};
        // If the service refuses, this throws and nothing has yet been saved or stored.
        co_await wallet::ThresholdWallet::recoverWallet(http, std::move(request));

        std::string command = "save_shard_a";
        nlohmann::json args = nlohmann::json::object();
        args["key"] = device.privateKey();
        co_await invokeHost(std::move(command), std::move(args));

        store->set(keys::WALLET_ADDRESS, address);
        store->set(keys::SHARD_C_ADDRESS, shardC.address());
        // The recovery just used a TOTP code, so pairing is recorded as enrolled.
        store->set(keys::TOTP_ENROLLED, "true");

        std::string shardBAddress = ZERO_ADDRESS;
        std::string apiKey;
        std::string baseUrl = settings.serviceBaseUrl;
        wallet::WalletLookup lookup = co_await wallet::lookupWallet(http, address, baseUrl);
        // Only an answer from the service replaces what is stored; a failed or refused lookup
        // leaves the stored values as they were.
        if (lookup.answered) {
            // Without an answer, the cosigner gets ZERO_ADDRESS and the API key stays empty for
            // this run.
            shardBAddress = lookup.shardBAddress;
            apiKey = lookup.apiKey;
            try {
                store->set(keys::SHARD_B_ADDRESS, shardBAddress);
                store->set(keys::API_KEY, apiKey);
            } catch (...) {
                // Ignored: the wallet works for this run and the lookup can be made again.
            }
        }

        wallet::RemoteCosigner cosigner(http, shardBAddress, address, settings.serviceBaseUrl);
        wallet::ThresholdWalletFields fields{address, device, cosigner, shardC.address(), apiKey, 0,
                                             settings.serviceBaseUrl, ""};
        auto recovered = std::make_shared<wallet::ThresholdWallet>(http, std::move(fields));
        // Only the new device address is checked as an owner.
        installWallet(std::move(recovered), device.privateKey(), apiKey, shardC.address(), {device.address()});
        wipe(mut().shardCKey);
        // The typed key becomes shardCKey, so copying it is marked secret.
        mut().shardCKey = shardCKey;
        mut().totpEnrolled = true;

        refreshBalances(address);
        // The recovery dialog closes only on success; after a failure the user can correct the
        // inputs and submit again.
        mut().isRecoverOpen = false;
        notify("success", "Wallet Recovered", "Account recovered and authorized on this device.");
    } catch (...) {
        auto error = std::current_exception();
        logError("Recovery failed:", errorText(error));
        notify("error", "Recovery Failed", friendlyError(error));
    }
    wipe(shardCKey);
    mut().isRecovering = false;
}

void Controller::Impl::checkOwners() {
    // Does nothing without a wallet, once the wallet is verified, or while a check for this same
    // wallet object is running. A failed or pending check is asked again on the next call.
    if (!st.wallet || st.ownerCheck == "verified" || ownerCheckFor == st.wallet) return;
    ownerCheckFor = st.wallet;
    launch(askOwners(st.wallet, st.ownersToCheck), "account ownership check");
}

asio::awaitable<void> Controller::Impl::askOwners(std::shared_ptr<wallet::ThresholdWallet> loaded,
                                                  std::vector<std::string> owners) {
    // The loop stops at the first owner the chain does not list. An empty owner list leaves all
    // true, so the wallet counts as verified.
    std::optional<bool> answer;  // none: the chain gave no usable answer; asked again at the next Sync
    try {
        bool all = true;
        for (const auto& owner : owners) {
            std::string account = loaded->address();
            std::string shard = owner;
            bool listed = co_await chainClient->isOwner(std::move(account), std::move(shard));
            if (!listed) {
                all = false;
                break;
            }
        }
        answer = all;
    } catch (...) {
        logWarning("Account ownership check failed:", errorText(std::current_exception()));
    }
    // The marker is cleared only if it still names this wallet, so a check started for a newer
    // wallet keeps its marker.
    if (ownerCheckFor == loaded) ownerCheckFor.reset();
    // A result for a wallet that has since been replaced, or a read that threw, is dropped.
    // ownerCheck keeps its value, so the next call asks again.
    if (st.wallet != loaded || !answer) co_return;
    if (*answer) {
        mut().ownerCheck = "verified";
        // An open receive dialog gets its QR code as soon as the address is verified.
        if (st.isReceiveOpen) drawReceiveQr();
        co_return;
    }
    // Only the change into "failed" gives a notice. Repeated failing checks close the dialog
    // without a new notice.
    const bool first = st.ownerCheck != "failed";
    AppState& s = mut();
    s.ownerCheck = "failed";
    s.isReceiveOpen = false;
    s.receiveQr.reset();
    if (first) notifyNotOwner();
}

void Controller::Impl::notifyNotOwner() {
    notify("error", "Account Not Verified",
           "The chain does not list this wallet's keys as owners of its account. Do not deposit.");
}

asio::awaitable<void> Controller::Impl::startTotpPairing() {
    auto loaded = st.wallet;
    if (!loaded) co_return;
    net::Json answer;
    try {
        // A failure here leaves the previous pairing values in place.
        answer = co_await loaded->setupTotpRecovery();
    } catch (...) {
        notify("error", "Pairing Setup Failed", friendlyError(std::current_exception()));
        co_return;
    }
    auto text = [&answer](const char* name) -> std::optional<std::string> {
        // If the answer is not an object, or the field is absent or not a string, the result is
        // nullopt.
        auto it = answer.is_object() ? answer.find(name) : answer.end();
        if (answer.is_object() && it != answer.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    };
    AppState& s = mut();
    s.totpSecret = text("secret");
    s.totpUri = text("uri");
    try {
        // A missing uri gives an empty text to qrDataUrl. If QR generation throws, totpQr keeps
        // whatever it held before.
        s.totpQr = qrDataUrl(s.totpUri.value_or(""));
    } catch (...) {
        logWarning("Failed to generate QR code:", errorText(std::current_exception()));
    }
    notify("info", "Pairing Ready", "Scan the QR code with your authenticator app.");
}

std::optional<std::string> Controller::Impl::startConfirmTotpPairing(Reply reply) {
    if (st.isConfirmingTotp) return std::string("A pairing confirmation is already running");
    // With no wallet, or a code whose utf16Length is not 6, the page gets false at once and no
    // flow starts.
    if (!st.wallet || utf16Length(st.pairingCode) != 6) {
        reply(std::nullopt, nlohmann::json(false));
        return std::nullopt;
    }
    mut().isConfirmingTotp = true;
    // The page ends a re-pairing on the answer, so it comes when the flow has ended, after the
    // flow's state: true exactly when the service accepted the code.
    auto run = [](Impl* self, std::shared_ptr<wallet::ThresholdWallet> loaded, std::string code,
                  Reply answer) -> asio::awaitable<void> {
        bool accepted = co_await self->confirmTotpPairing(std::move(loaded), std::move(code));
        // Publishes the state changes before the answer. The flush that mut() posted then finds
        // nothing new.
        self->flush();
        answer(std::nullopt, nlohmann::json(accepted));
    };
    // The wallet and code are copied now, so a later edit of pairingCode or a change of wallet
    // does not affect this attempt.
    launch(run(this, st.wallet, st.pairingCode, std::move(reply)), "confirmTotpPairing");
    return std::nullopt;
}

asio::awaitable<bool> Controller::Impl::confirmTotpPairing(std::shared_ptr<wallet::ThresholdWallet> loaded,
                                                           std::string code) {
    // A rejected code returns false with no notice from here. A thrown error also returns false,
    // with the invalid-code notice.
    bool accepted = false;
    try {
        accepted = co_await loaded->confirmTotpRecovery(std::move(code));
        if (accepted) {
            mut().totpEnrolled = true;
            try {
                store->set(keys::TOTP_ENROLLED, "true");
            } catch (...) {
                // The flag holds for this run.
            }
            notify("success", "2FA Enabled", "Emergency recovery with TOTP is now active.");
        }
    } catch (...) {
        notify("error", "Invalid Code", "Please check your 6-digit code and try again.");
    }
    // Cleared on every path before the result returns, and before run flushes and answers.
    mut().isConfirmingTotp = false;
    co_return accepted;
}

}  // namespace quorvant::app
