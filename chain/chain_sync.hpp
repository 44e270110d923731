#pragma once
/// The background reads of the interface: balances, the gas price and the ETH price with its
/// 30-second refresh timer. They run on the interface loop, never fail outward, write the
/// controller's state through ChainState and log their failures there as warnings.
///
/// Each request ends within MARKET_REQUEST_TIMEOUT_MS and reads at most its body cap. Reads
/// started in the background run one of each kind at a time, so neither a peer that never
/// answers nor a page that keeps asking piles requests up.
///
/// Lifetime: everything passed in must outlive the object, and the object must outlive the
/// loop's run (stop() first; the owner then ends the HTTP client and the loop).

#include "chain/chain_client.hpp"
#include "net/http_client.hpp"
#include "net/loop.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::chain {

inline constexpr const char* ETH_PRICE_KEY = "quorvant_eth_price";
inline constexpr const char* ETH_PRICE_TIME_KEY = "quorvant_eth_price_time";
inline constexpr double DEFAULT_ETH_PRICE = 2450;
inline constexpr std::int64_t PRICE_REFRESH_MS = 30000;
inline constexpr const char* PRICE_PATH = "/api/v3/simple/price?ids=ethereum&vs_currencies=usd";
inline constexpr std::int64_t MARKET_REQUEST_TIMEOUT_MS = 25000;
inline constexpr std::size_t PRICE_MAX_BODY_BYTES = 1048576;

/// The time-out of the price and gas-price requests (shorter in tests).
struct MarketLimits {
    std::int64_t requestTimeoutMs = MARKET_REQUEST_TIMEOUT_MS;
};

/// The price API's answer body: ethereum.usd when it is a number above 0, else nothing.
/// Throws nlohmann::json::parse_error when the body is not JSON (or nests too deep).
std::optional<double> readPriceAnswer(std::string_view body);

/// The eth_gasPrice answer body: the result's wei (a hex text or a non-zero number, read as
/// parseInt(text, 16) reads it), else nothing. Throws like readPriceAnswer.
std::optional<double> readGasPriceAnswer(std::string_view body);

/// The part of the controller's state that these reads write and read.
class ChainState {
public:
    virtual ~ChainState() = default;
    virtual void setEthBalance(const std::string& text) = 0;
    virtual void setUsdgBalance(const std::string& text) = 0;
    virtual void setSyncing(bool syncing) = 0;
    virtual void setLastSyncTime(std::int64_t ms) = 0;
    virtual void setGasPriceGwei(const std::string& text) = 0;
    virtual double ethPrice() const = 0;
    virtual std::int64_t ethPriceTime() const = 0;
    /// Both values at once, as a successful fetch sets them.
    virtual void setEthPrice(double price, std::int64_t time) = 0;
    /// One warning line: the fixed text, then the error's text.
    virtual void logWarning(const std::string& fixedText, const std::string& errorText) = 0;
};

/// The persistent storage of the two price keys. Either call may throw when the storage fails.
class PriceStorage {
public:
    virtual ~PriceStorage() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
};

struct StoredPrice {
    double ethPrice = DEFAULT_ETH_PRICE;
    std::int64_t ethPriceTime = 0;
};

/// The price values of the first drawing. The price is the stored text's leading number (0 when
/// it has none), 2450 when absent or unreadable; the time is its leading integer, else 0.
StoredPrice loadStoredPrice(PriceStorage& storage);

class ChainSync {
public:
    ChainSync(asio::any_io_executor loop, net::HttpClient& http, net::Clock& clock, ChainClient& client,
              ChainState& state, PriceStorage& storage, std::string rpcUrl, std::string priceApiBaseUrl,
              MarketLimits limits = {});

    /// Both balances of the address (ETH first), then the sync time, then a forced price read and
    /// a gas price read started without waiting. `isSyncing` is set for the duration.
    asio::awaitable<void> refreshBalances(std::string address);

    /// A bare eth_gasPrice POST (id 1, no repeat) written as gwei with 2 decimals.
    asio::awaitable<void> refreshGasPrice();

    /// The cached price unless forced or older than 30 s (or not above 0); otherwise a GET of the
    /// price API. A new price is stored and restarts the timer. Returns the price in effect.
    asio::awaitable<double> refreshEthPrice(bool force = false);

    /// Starts a gas price read in the background. At most one is in flight: asked for meanwhile,
    /// it runs once more after that one ends (and not at all once stopped).
    void startGasPriceRead();
    /// The same for the price; a forced request makes that later run forced.
    void startEthPriceRead(bool force);

    /// Reads price and gas price now, then every 30 s; every new price starts it over.
    void startPriceTimer();
    /// Disowns every read asked for until now, for a wallet's reset: one still in flight stores
    /// nothing when it ends (a price is still shown: it belongs to no wallet), shows no balance
    /// and starts no further read, and none asked for again meanwhile runs.
    void forgetReadsInFlight();
    /// Stops the timer; nothing new is started afterwards.
    void stop();

private:
    /// One kind of background read. Shared with the running read's frame, which clears
    /// `running` however it ends, so the slot is never left taken.
    struct ReadSlot {
        bool running = false;
        bool again = false;
        bool forceAgain = false;
    };

    // The reads, under the count of forgetReadsInFlight() when they were asked for: a frame
    // starts some time after it is made.
    asio::awaitable<void> syncBalances(std::string address, std::uint64_t generation);
    asio::awaitable<void> readBalances(std::string address, std::uint64_t generation);
    asio::awaitable<double> readEthPrice(bool force, std::uint64_t generation);
    void restartTimer();
    void startInBackground(asio::awaitable<void> work, const char* what);

    asio::any_io_executor loop_;
    net::HttpClient* http_;
    net::Clock* clock_;
    ChainClient* client_;
    ChainState* state_;
    PriceStorage* storage_;
    std::string rpcUrl_;
    std::string priceApiBaseUrl_;
    MarketLimits limits_;
    std::shared_ptr<ReadSlot> gasRead_ = std::make_shared<ReadSlot>();
    std::shared_ptr<ReadSlot> priceRead_ = std::make_shared<ReadSlot>();
    net::Task timer_;
    bool timerWanted_ = false;
    bool stopped_ = false;
    /// Counts forgetReadsInFlight(): a read that began under another count is disowned.
    std::uint64_t generation_ = 0;
};

}  // namespace quorvant::chain
