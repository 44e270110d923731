/*
 * Keeps the wallet's balances, the gas price and the ETH price in a ChainState, fetching them in
 * coroutines on one executor and logging every failure as a warning instead of throwing. A balance
 * refresh reads the ETH and then the token balance and then starts a forced price read and a gas
 * read in the background. Background reads go through a shared ReadSlot per kind, so one of each
 * runs at a time and any asks made meanwhile fold into a single rerun. A generation count, bumped
 * by forgetReadsInFlight(), is captured when a read is asked for; a read that finds it changed
 * writes nothing further. The timer loop asks for both reads every PRICE_REFRESH_MS and starts
 * over whenever a new price arrives, and stop() makes every start call return early.
 */
#include "chain/chain_sync.hpp"

#include "chain/rpc.hpp"
#include "chain/units.hpp"
#include "net/json.hpp"

#include <chrono>
#include <cmath>

namespace quorvant::chain {

// Each key is read on its own, so a failing time read keeps an already loaded price. A missing key
// keeps the default (2450 or 0), text with no leading number gives 0, a storage exception gives
// the default again, and "2450.12abc" loads as 2450.12.
StoredPrice loadStoredPrice(PriceStorage& storage) {
    StoredPrice stored;
    try {
        if (auto text = storage.get(ETH_PRICE_KEY)) stored.ethPrice = readLeadingNumber(*text).value_or(0);
    } catch (const std::exception&) {
        stored.ethPrice = DEFAULT_ETH_PRICE;
    }
    try {
        if (auto text = storage.get(ETH_PRICE_TIME_KEY)) stored.ethPriceTime = readLeadingInteger(*text).value_or(0);
    } catch (const std::exception&) {
        stored.ethPriceTime = 0;
    }
    return stored;
}

// Only stores the collaborators as pointers; nothing runs until a refresh or startPriceTimer is
// called.
ChainSync::ChainSync(asio::any_io_executor loop, net::HttpClient& http, net::Clock& clock, ChainClient& client,
                     ChainState& state, PriceStorage& storage, std::string rpcUrl, std::string priceApiBaseUrl,
                     MarketLimits limits)
    : loop_(std::move(loop)),
      http_(&http),
      clock_(&clock),
      client_(&client),
      state_(&state),
      storage_(&storage),
      rpcUrl_(std::move(rpcUrl)),
      priceApiBaseUrl_(std::move(priceApiBaseUrl)),
      limits_(limits) {}

namespace {

// The exact decimal of a balance to the nearest double, with '.' as the point in any locale.
double toDouble(const std::string& decimal) { return readLeadingNumber(decimal).value_or(0); }

// parseInt(text, 16): white space, a sign, an optional 0x, then hex digits up to the first
// other character. No digit gives nothing.
std::optional<double> readLeadingHex(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
    // Example: "  -0x1f" skips the spaces, notes the sign, drops the 0x and reads 31, giving -31.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    double value = 0;
    std::size_t digits = 0;
    // Digits accumulate in a double, so a value past 2^53 loses precision instead of overflowing;
    // "0x3b9aca00zz" stops at the first z with 1000000000.
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        value = value * 16 + d;
        ++digits;
    }
    // "0x" and "" have no digit and give nothing, not 0.
    if (digits == 0) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

// Any shape other than an object whose object member ethereum holds a number usd gives nothing; a
// parse error from parseJson propagates to the caller, which logs it.
std::optional<double> readPriceAnswer(std::string_view body) {
    net::Json answer = net::parseJson(body);
    if (!answer.is_object()) return std::nullopt;
    auto ethereum = answer.find("ethereum");
    if (ethereum == answer.end() || !ethereum->is_object()) return std::nullopt;
    auto usd = ethereum->find("usd");
    if (usd == ethereum->end() || !usd->is_number()) return std::nullopt;
    double price = usd->get<double>();
    // The negated comparison also turns NaN away, so zero, negative and infinite prices all give
    // nothing.
    if (!(price > 0) || !std::isfinite(price)) return std::nullopt;
    return price;
}

std::optional<double> readGasPriceAnswer(std::string_view body) {
    net::Json answer = net::parseJson(body);
    if (!answer.is_object()) return std::nullopt;
    auto result = answer.find("result");
    // A missing result, as in an error answer, gives nothing and causes no warning.
    if (result == answer.end()) return std::nullopt;
    std::string text;
    if (result->is_string()) {
        text = result->get<std::string>();
    } else if (result->is_number() && *result != 0) {
        text = net::dumpCompact(*result);
    }
    if (text.empty()) return std::nullopt;
    return readLeadingHex(text);
}

// generation_ is read here, when the call is made, not when the frame first runs, so a
// forgetReadsInFlight() between the two still disowns this read.
asio::awaitable<void> ChainSync::refreshBalances(std::string address) {
    return syncBalances(std::move(address), generation_);
}

asio::awaitable<void> ChainSync::syncBalances(std::string address, std::uint64_t generation) {
    // Syncing is cleared after the read whether it completed, returned early on a changed
    // generation or threw; every error is caught and logged.
    state_->setSyncing(true);
    try {
        co_await readBalances(std::move(address), generation);
    } catch (const std::exception& e) {
        state_->logWarning("Balance fetch error (counterfactual wallet or network):", e.what());
    }
    state_->setSyncing(false);
}

asio::awaitable<void> ChainSync::readBalances(std::string address, std::uint64_t generation) {
    eth::u256 wei = co_await client_->getEthBalance(address);
    // A reset during the await leaves the state untouched and skips everything after, including
    // the price and gas reads.
    if (generation != generation_) co_return;
    // Wei to an ether decimal, then to a double, then to 4 decimals: 1.234567890123456789 becomes
    // "1.2346".
    state_->setEthBalance(formatFixed(toDouble(fromBaseUnits(eth::BigInt(wei), ETH_DECIMALS)), 4));
    // A throw here, such as for an empty eth_call answer, leaves the ETH balance already written
    // but sets no token balance, sync time or follow-up reads.
    eth::u256 units = co_await client_->getUsdgBalance(address);
    if (generation != generation_) co_return;
    state_->setUsdgBalance(formatFixed(toDouble(fromBaseUnits(eth::BigInt(units), USDG_DECIMALS)), 2));
    state_->setLastSyncTime(clock_->now());
    // Forced, so the price is fetched even when the cached one is fresh.
    startEthPriceRead(true);
    startGasPriceRead();
}

asio::awaitable<void> ChainSync::refreshGasPrice() {
    try {
        net::HttpRequest request;
        request.method = "POST";
        request.url = rpcUrl_;
        request.headers = {{"Content-Type", "application/json"}};
        // The request id is fixed at 1 and the request is sent once, with no retry.
        request.body = R"({"jsonrpc":"2.0","method":"eth_gasPrice","params":[],"id":1})";
        request.timeout = std::chrono::milliseconds(limits_.requestTimeoutMs);
        // A larger body throws from the client and lands in the catch below.
        request.maxBodyBytes = RPC_MAX_BODY_BYTES;
        net::HttpResponse response = co_await http_->request(std::move(request));
        if (!response.ok()) {
            state_->logWarning("Gas price fetch error:", "HTTP status " + std::to_string(response.status));
            co_return;
        }
        auto wei = readGasPriceAnswer(response.body);
        // An answer without readable hex digits changes nothing and logs nothing.
        if (!wei) co_return;
        // 0x4a817c8 is 78125000 wei, 0.078125 gwei, shown as "0.08".
        state_->setGasPriceGwei(formatFixed(*wei / 1e9, 2));
    } catch (const std::exception& e) {
        state_->logWarning("Gas price fetch error:", e.what());
    }
}

asio::awaitable<double> ChainSync::refreshEthPrice(bool force) { return readEthPrice(force, generation_); }

asio::awaitable<double> ChainSync::readEthPrice(bool force, std::uint64_t generation) {
    // One timestamp serves both the freshness test and the time stored with a new price.
    std::int64_t now = clock_->now();
    // Fresh means younger than 30000 ms and above 0: a stored time in the future gives a negative
    // age and stays fresh until 30 s past it, while a price of 0 is always fetched again.
    if (!force && now - state_->ethPriceTime() < PRICE_REFRESH_MS && state_->ethPrice() > 0) {
        co_return state_->ethPrice();
    }
    try {
        net::HttpRequest request;
        request.url = priceApiBaseUrl_ + PRICE_PATH;
        request.timeout = std::chrono::milliseconds(limits_.requestTimeoutMs);
        request.maxBodyBytes = PRICE_MAX_BODY_BYTES;
        net::HttpResponse response = co_await http_->request(std::move(request));
        if (response.ok()) {
            if (auto read = readPriceAnswer(response.body)) {
                double price = *read;
                // The time alone differs whenever the clock moved since the last set, so most
                // successful fetches count as changed.
                bool changed = price != state_->ethPrice() || now != state_->ethPriceTime();
                // The state is updated even for a disowned read; only storing it is skipped.
                state_->setEthPrice(price, now);
                try {
                    // Storage emptied since this read was asked for stays empty.
                    if (generation == generation_) {
                        storage_->set(ETH_PRICE_KEY, shortestDecimal(price));
                        storage_->set(ETH_PRICE_TIME_KEY, std::to_string(now));
                    }
                } catch (const std::exception&) {
                    // The price stays in use for this run; the next start fetches again.
                }
                // A restart puts the next tick 30 s after this price; timerWanted_ keeps a plain
                // refresh from starting a timer nobody asked for.
                if (changed && timerWanted_ && !stopped_) restartTimer();
                co_return price;
            }
        }
    } catch (const std::exception& e) {
        state_->logWarning("CoinGecko price fetch error:", e.what());
    }
    // A non-2xx status, an unusable body or a caught error all end here with the price already in
    // the state.
    co_return state_->ethPrice();
}

// Dropped work destroys its frame unstarted, and with it the SlotHold, which frees the slot.
void ChainSync::startInBackground(asio::awaitable<void> work, const char* what) {
    if (stopped_) return;
    net::spawn(loop_, std::move(work), what);
}

namespace {

// Holds a read slot for the read's frame and frees it when the frame ends, also when the frame
// is destroyed unfinished or before it ever ran.
template <class Slot>
struct SlotHold {
    std::shared_ptr<Slot> slot;
    // running is set when the hold is built, before the frame runs, so an ask made right after
    // this one already finds the slot taken.
    explicit SlotHold(std::shared_ptr<Slot> s) : slot(std::move(s)) { slot->running = true; }
    // The moved-from hold is left empty, so only the last owner clears running.
    SlotHold(SlotHold&& other) noexcept : slot(std::move(other.slot)) {}
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    SlotHold& operator=(SlotHold&&) = delete;
    ~SlotHold() {
        if (slot) slot->running = false;
    }
};

}  // namespace

void ChainSync::startGasPriceRead() {
    if (stopped_) return;
    // While one read runs, any number of asks collapse into one rerun flag.
    if (gasRead_->running) {
        gasRead_->again = true;
        return;
    }
    // A capture-less lambda taking its inputs as parameters, so they are copied into the coroutine
    // frame and outlive the temporary lambda object.
    auto reads = [](ChainSync* self, SlotHold<ReadSlot> hold) -> asio::awaitable<void> {
        ReadSlot* slot = hold.slot.get();
        do {
            // Cleared before each read, so only asks made during that read cause another pass.
            slot->again = false;
            co_await self->refreshGasPrice();
        } while (slot->again && !self->stopped_);
    };
    startInBackground(reads(this, SlotHold<ReadSlot>(gasRead_)), "gas price refresh");
}

void ChainSync::startEthPriceRead(bool force) {
    if (stopped_) return;
    if (priceRead_->running) {
        priceRead_->again = true;
        // One forced ask among many makes the rerun forced.
        priceRead_->forceAgain = priceRead_->forceAgain || force;
        return;
    }
    auto reads = [](ChainSync* self, SlotHold<ReadSlot> hold, bool forced,
                    std::uint64_t generation) -> asio::awaitable<void> {
        ReadSlot* slot = hold.slot.get();
        for (;;) {
            slot->again = false;
            slot->forceAgain = false;
            // The first pass uses the force and generation of the ask that made the frame; later
            // passes use the folded ask's force and the current generation.
            co_await self->readEthPrice(forced, generation);
            if (!slot->again || self->stopped_) break;
            forced = slot->forceAgain;
            // Asked for again since forgetReadsInFlight() last ran (it drops earlier asks).
            generation = self->generation_;
        }
    };
    startInBackground(reads(this, SlotHold<ReadSlot>(priceRead_), force, generation_), "price refresh");
}

void ChainSync::startPriceTimer() {
    if (stopped_) return;
    // From here on a new price fetched by readEthPrice also restarts the timer.
    timerWanted_ = true;
    restartTimer();
}

void ChainSync::restartTimer() {
    // The new loop's first pass asks for both reads at once; the price read then finds the
    // just-set price fresh unless forced, so in effect only the gas price is read again.
    timer_.cancel();
    auto tick = [](ChainSync* self) -> asio::awaitable<void> {
        for (;;) {
            self->startEthPriceRead(false);
            self->startGasPriceRead();
            // The sleep uses the injected clock, so a manual clock controls the ticks.
            co_await self->clock_->sleepFor(PRICE_REFRESH_MS);
        }
    };
    timer_ = net::spawnTask(loop_, tick(this), "price timer");
}

void ChainSync::forgetReadsInFlight() {
    ++generation_;
    // Clearing the flags cancels queued reruns; a read still in flight finishes its current pass
    // under the old count.
    for (auto* slot : {gasRead_.get(), priceRead_.get()}) {
        slot->again = false;
        slot->forceAgain = false;
    }
}

void ChainSync::stop() {
    // Reads in flight finish their pass but start no rerun, and every start call returns early
    // from now on.
    stopped_ = true;
    timer_.cancel();
}

}  // namespace quorvant::chain
