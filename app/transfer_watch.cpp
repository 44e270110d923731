// What the chain says of the wallet's transfers: a sent record stays "pending" until the
// EntryPoint's event (or, for a direct send, the receipt) settles it, and USDG sent to the
// wallet is read from the token's Transfer logs into the history.

#include "app/controller_impl.hpp"

#include "app/messages.hpp"
#include "chain/chain_logs.hpp"
#include "chain/units.hpp"
#include "eth/address.hpp"
#include "wallet/user_operation.hpp"

#include <algorithm>
#include <map>

namespace quorvant::app {
namespace {

// Lowers ASCII letters only; every other byte passes through unchanged.
std::string lowerCase(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// An absent or non-string value reads as the empty string.
std::string textOf(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only integer JSON numbers count; a float or a text falls back to otherwise.
std::int64_t numberOf(const Json& entry, const char* key, std::int64_t otherwise) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_number_integer() ? it->get<std::int64_t>() : otherwise;
}

// A record the watcher still asks about: pending, or (when rechecking) given up on by time.
bool isOpen(const Json& entry, bool recheckExpired) {
    // Only sends that carry a hash can be looked up on chain. Received records and non-objects are
    // never open.
    if (!entry.is_object() || textOf(entry, "type") != "send" || textOf(entry, "hash").empty()) return false;
    const std::string status = textOf(entry, "status");
    if (status == "pending") return true;
    return recheckExpired && status == "failed" && textOf(entry, "reason") == NOT_INCLUDED_REASON;
}

// A missing, unreadable or negative value, or a store that throws, all give no value.
std::optional<std::uint64_t> storedBlock(KeyValueStore& store, const std::string& key) {
    try {
        if (auto text = store.get(key)) {
            if (auto value = chain::readLeadingInteger(*text); value && *value >= 0)
                return static_cast<std::uint64_t>(*value);
        }
    } catch (...) {
        // Unreadable: read as if never stored.
    }
    return std::nullopt;
}

}  // namespace

// Keys are lowercased, so an address typed in any letter case maps to the same stored value.
std::string walletBlockKey(std::string_view address) { return "quorvant_wallet_block_" + lowerCase(std::string(address)); }
std::string incomingCursorKey(std::string_view address) {
    return "quorvant_incoming_next_block_" + lowerCase(std::string(address));
}

void Controller::Impl::watchChain(bool readChain) {
    if (!st.wallet || st.walletAddress.empty()) return;
    // Set before the running check, so a chain read asked for during a pass is not lost. The loop
    // clears it only when it begins its next pass.
    if (readChain) chainReadWanted = true;
    // Only one loop runs at a time. A call made while it runs asks it for one more pass instead of
    // starting a second loop.
    if (watchRunning) {
        watchAgain = true;
        return;
    }
    watchRunning = true;
    launch(watchLoop(), "transfer watch");
}

asio::awaitable<void> Controller::Impl::watchLoop() {
    struct Running {
        Impl* self;
        // Clears the flag on every way out of the coroutine, including co_return and an exception,
        // so the next watchChain can start a new loop.
        ~Running() { self->watchRunning = false; }
    } running{this};
    for (;;) {
        // Both flags are taken and reset before the first await. Anything asked during this pass's
        // waits sets them again, and the loop sees that before deciding to stop.
        watchAgain = false;
        // readChain also serves as recheckExpired. Records already failed as not included are
        // asked about again only on passes that also read the chain.
        const bool readChain = chainReadWanted;
        chainReadWanted = false;
        // Checked on every pass, because the wallet may have been removed during the previous
        // pass's waits.
        if (!st.wallet || st.walletAddress.empty()) co_return;
        // A copy, so switching wallets mid-pass does not change which wallet this pass works on.
        const std::string address = st.walletAddress;
        bool open = co_await settleRecords(address, readChain);
        if (readChain) co_await readIncoming(address);
        if (watchAgain) continue;
        // The loop stops once no record is still pending. Otherwise it sleeps, and a watchChain
        // call made during the sleep is served by the pass that follows.
        if (!open) co_return;
        co_await sleepFor(TRANSFER_POLL_MS);
    }
}

Json Controller::Impl::historyOf(const std::string& address) {
    // Compares through historyKey, so letter case does not matter. The shown wallet's list comes
    // from memory; any other comes from the store.
    return historyKey(st.walletAddress) == historyKey(address) ? st.transactions : storedHistory(address);
}

void Controller::Impl::writeHistory(const std::string& address, Json list) {
    storeHistory(address, list);
    // The store is written first, and the in-memory list only when the address is the one shown.
    if (historyKey(st.walletAddress) == historyKey(address)) mut().transactions = std::move(list);
}

asio::awaitable<bool> Controller::Impl::settleRecords(std::string address, bool recheckExpired) {
    struct Open {
        std::string id, hash, via;
        std::optional<std::uint64_t> sentBlock;
        std::int64_t timestamp;
        bool pending;
    };
    std::vector<Open> open;
    // Open records are copied out first, because other work can rewrite the list during the awaits
    // below.
    for (const auto& entry : historyOf(address)) {
        if (!isOpen(entry, recheckExpired)) continue;
        // A missing or non-integer sentBlock reads as -1 and becomes no value.
        auto sent = numberOf(entry, "sentBlock", -1);
        open.push_back(Open{textOf(entry, "id"), textOf(entry, "hash"), textOf(entry, "via"),
                            sent >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(sent)) : std::nullopt,
                            numberOf(entry, "timestamp", 0), textOf(entry, "status") == "pending"});
    }
    if (open.empty()) co_return false;

    bool stillPending = false;
    std::optional<std::uint64_t> latest;
    for (const auto& record : open) {
        std::optional<bool> succeeded;
        std::optional<std::string> networkHash;
        try {
            // A direct send is settled by its transaction's receipt. Any other send is searched
            // for as an EntryPoint event keyed by the operation hash.
            if (record.via == "direct") {
                std::string hash = record.hash;
                succeeded = co_await chainClient->getReceiptStatus(std::move(hash));
                // For a direct send the network hash equals the record's own hash, so settleRecord
                // does not move it to operationHash.
                if (succeeded) networkHash = record.hash;
            } else {
                // The latest block is asked for at most once per pass, and only when a record
                // needs a log search.
                if (!latest) latest = co_await chainClient->getBlockNumber();
                // The operation is looked for in the blocks that follow its sending: far more
                // than it may take to be included before it counts as failed.
                std::uint64_t from = record.sentBlock.value_or(*latest > LOG_RANGE_BLOCKS ? *latest - LOG_RANGE_BLOCKS : 0);
                // With a window of R blocks, sentBlock 500 and latest 800, the search covers 500
                // to min(800, 500 + R - 1). With no sentBlock it covers the R blocks ending just
                // before the latest.
                std::uint64_t to = std::min(*latest, from + LOG_RANGE_BLOCKS - 1);
                // A sentBlock beyond the node's latest block leaves the window empty, so nothing
                // is asked for this record on this pass.
                if (from <= to) {
                    // The second topic filters on the operation hash, so only this operation's
                    // events come back.
                    net::Json topics = net::Json::array({chain::userOperationEventTopic(), record.hash});
                    auto logs = co_await chainClient->getLogs(wallet::ENTRY_POINT_ADDRESS, std::move(topics), from, to);
                    if (auto outcome = chain::findOperationEvent(logs, record.hash, wallet::ENTRY_POINT_ADDRESS)) {
                        succeeded = outcome->success;
                        networkHash = outcome->transactionHash;
                    }
                }
            }
        } catch (...) {
            // A failed query leaves succeeded empty, so the record is judged by its age alone.
            logWarning("Transfer status check error:", errorText(std::current_exception()));
        }
        if (succeeded) {
            // Success passes an empty reason, which settleRecord turns into removing the reason
            // key; a revert passes REVERTED_REASON. A record earlier failed as not included can
            // therefore still become confirmed.
            settleRecord(address, record.id, *succeeded ? "confirmed" : "failed", networkHash,
                         *succeeded ? std::string() : std::string(REVERTED_REASON));
        } else if (record.pending && now() - record.timestamp >= INCLUSION_BOUND_MS) {
            settleRecord(address, record.id, "failed", std::nullopt, NOT_INCLUDED_REASON);
        } else if (record.pending) {
            stillPending = true;
        }
        // The wallet shown changed meanwhile: the rest waits for its next look.
        if (historyKey(st.walletAddress) != historyKey(address)) co_return false;
    }
    co_return stillPending;
}

void Controller::Impl::settleRecord(const std::string& address, const std::string& id, const std::string& status,
                                    const std::optional<std::string>& networkHash, const std::string& reason) {
    // Reads the list afresh rather than reusing the one settleRecords scanned, since it may have
    // changed during the awaits.
    Json list = historyOf(address);
    for (auto& entry : list) {
        // Only the first entry with a matching id is changed; the loop then stops.
        if (!entry.is_object() || textOf(entry, "id") != id) continue;
        const bool wasPending = textOf(entry, "status") == "pending";
        if (networkHash && *networkHash != textOf(entry, "hash")) {
            // The explorer link shows the network transaction; the operation's hash stays with it.
            entry["operationHash"] = entry["hash"];
            entry["hash"] = *networkHash;
        }
        entry["status"] = status;
        if (reason.empty()) {
            entry.erase("reason");
        } else {
            entry["reason"] = reason;
        }
        // Built before the list is moved into writeHistory, because entry refers into that list.
        const std::string what = textOf(entry, "amount") + " " + textOf(entry, "asset") + " to " +
                                 shortAddress(textOf(entry, "counterparty"));
        writeHistory(address, std::move(list));
        // A toast appears only on the move from pending. A recheck that turns a not-included
        // failure into a revert does not warn a second time.
        if (status == "failed" && wasPending) notify("error", "Transfer Failed", what + ": " + reason);
        break;
    }
    // The balance refresh is scheduled only for the wallet shown, even when no entry had the id.
    if (historyKey(st.walletAddress) != historyKey(address)) return;
    // A lambda without captures: the Impl pointer and the address are parameters, so they are
    // copied into the coroutine frame and stay valid after settleRecord returns.
    auto refreshLater = [](Impl* self, std::string shown) -> asio::awaitable<void> {
        co_await self->sleepFor(2500);
        // Balances on screen belong to the wallet shown; another one's are not read in.
        if (historyKey(self->st.walletAddress) == historyKey(shown)) self->refreshBalances(shown);
    };
    launch(refreshLater(this, address), "balance refresh after a transfer settled");
}

asio::awaitable<void> Controller::Impl::readIncoming(std::string address) {
    try {
        const std::uint64_t latest = co_await chainClient->getBlockNumber();
        std::uint64_t from = 0;
        // The start block comes from the saved cursor; failing that, from the block stored when
        // this wallet was created; failing that, from a recent window.
        if (auto next = storedBlock(*store, incomingCursorKey(address))) {
            from = *next;
        } else if (auto created = storedBlock(*store, walletBlockKey(address))) {
            from = *created;
        } else {
            // A wallet this computer did not create: its recent past only.
            from = latest > RESTORED_LOOKBACK_BLOCKS ? latest - RESTORED_LOOKBACK_BLOCKS : 0;
        }
        std::map<std::uint64_t, std::int64_t> blockTimes;
        // At most MAX_LOG_REQUESTS_PER_READ windows per call. A long gap is caught up over several
        // calls through the saved cursor.
        for (int request = 0; request < MAX_LOG_REQUESTS_PER_READ && from <= latest; ++request) {
            const std::uint64_t to = std::min(latest, from + LOG_RANGE_BLOCKS - 1);
            // Transfer events with any sender (null) and the wallet as recipient; the request asks
            // the USDG contract only.
            net::Json topics = net::Json::array({chain::transferEventTopic(), nullptr, chain::addressTopic(address)});
            auto logs = co_await chainClient->getLogs(wallet::USDG_ADDRESS, std::move(topics), from, to);
            auto transfers = chain::findIncomingTransfers(logs, wallet::USDG_ADDRESS, address);
            // Times first: the list is read and written in one turn, after the last wait.
            for (const auto& t : transfers) {
                // Each block's time is asked for once per call, even when several transfers share
                // that block.
                if (blockTimes.count(t.blockNumber)) continue;
                std::int64_t time = now();
                try {
                    std::uint64_t seconds = co_await chainClient->getBlockTime(t.blockNumber);
                    // A block ahead of this computer's clock is listed as arriving now.
                    if (seconds < static_cast<std::uint64_t>(time / 1000)) time = static_cast<std::int64_t>(seconds) * 1000;
                } catch (...) {
                    // The time of reading stands in.
                }
                blockTimes[t.blockNumber] = time;
            }
            // Checked after the last await of this window and before the list is touched, so
            // another wallet's transfers never enter the shown list.
            if (historyKey(st.walletAddress) != historyKey(address)) co_return;
            if (!transfers.empty()) {
                Json list = historyOf(address);
                for (const auto& t : transfers) {
                    // Transaction hash plus log index names one log, so rereading a window adds
                    // nothing that is already listed.
                    std::string id = "rx-" + t.transactionHash + "-" + std::to_string(t.logIndex);
                    bool known = std::any_of(list.begin(), list.end(),
                                             [&](const Json& e) { return e.is_object() && textOf(e, "id") == id; });
                    if (known) continue;
                    HistoryRecord record{id,
                                         t.transactionHash,
                                         "receive",
                                         eth::toChecksumAddress(eth::parseAddress(t.from)),
                                         chain::fromBaseUnits(eth::BigInt(t.amount), chain::USDG_DECIMALS),
                                         "USDG",
                                         blockTimes[t.blockNumber],
                                         "confirmed"};
                    // Newest first: before the first entry that is older.
                    auto at = std::find_if(list.begin(), list.end(), [&](const Json& e) {
                        // Equal timestamps go after the entries already present: with times 300,
                        // 200 and 100, a new 200 is placed just before 100.
                        return numberOf(e, "timestamp", 0) < record.timestamp;
                    });
                    list.insert(at, toJson(record));
                }
                writeHistory(address, std::move(list));
            }
            try {
                // Saved only after the history is written, so a failure in between leads to a
                // reread rather than a gap.
                store->set(incomingCursorKey(address), std::to_string(to + 1));
            } catch (...) {
                // Read again next time; the ids keep it from being listed twice.
            }
            from = to + 1;
        }
    } catch (...) {
        // Any error ends this read. The cursor still points past the last window fully handled, so
        // the next read resumes from there.
        logWarning("Incoming transfer read error:", errorText(std::current_exception()));
    }
}

}  // namespace quorvant::app
