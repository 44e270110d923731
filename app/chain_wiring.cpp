// The controller's use of the chain client, the price feed and the direct send.

#include "app/controller_impl.hpp"

#include "chain/direct_send.hpp"
#include "chain/units.hpp"

#include <limits>

namespace quorvant::app {
namespace {

// The chain's background reads write the state through this.
class StateWriter final : public chain::ChainState {
public:
    // Each setter goes through mut(), so a change from a background read schedules a publish.
    explicit StateWriter(Controller::Impl& c) : c_(c) {}
    void setEthBalance(const std::string& text) override { c_.mut().ethBalance = text; }
    void setUsdgBalance(const std::string& text) override { c_.mut().usdgBalance = text; }
    void setSyncing(bool syncing) override { c_.mut().isSyncing = syncing; }
    void setLastSyncTime(std::int64_t ms) override { c_.mut().lastSyncTime = ms; }
    void setGasPriceGwei(const std::string& text) override { c_.mut().gasPriceGwei = text; }
    // The getters read st directly and schedule nothing.
    double ethPrice() const override { return c_.st.ethPrice; }
    std::int64_t ethPriceTime() const override { return c_.st.ethPriceTime; }
    void setEthPrice(double price, std::int64_t time) override {
        // Price and time change in the same turn, so one flush publishes both.
        AppState& s = c_.mut();
        s.ethPrice = price;
        s.ethPriceTime = time;
    }
    void logWarning(const std::string& fixedText, const std::string& errorText) override {
        c_.logWarning(fixedText, errorText);
    }

private:
    Controller::Impl& c_;
};

// The price keys live in the controller's store with everything else.
class PriceKeys final : public chain::PriceStorage {
public:
    // Reads and writes go to the controller's store, so a store that throws fails the price code's
    // call too.
    explicit PriceKeys(Controller::Impl& c) : c_(c) {}
    std::optional<std::string> get(const std::string& key) override { return c_.store->get(key); }
    void set(const std::string& key, const std::string& value) override { c_.store->set(key, value); }

private:
    Controller::Impl& c_;
};

}  // namespace

// The order matters: chainClient holds the transport built before it, and sync holds the client,
// the writer and the storage, so each must exist before sync is made.
void Controller::Impl::makeChainClients() {
    rpc = std::make_unique<chain::RpcTransport>(http, *clock, rpcIds, settings.rpcUrl);
    chainClient = std::make_unique<chain::ChainClient>(*rpc);
    chainState = std::make_unique<StateWriter>(*this);
    priceStorage = std::make_unique<PriceKeys>(*this);
    sync = std::make_unique<chain::ChainSync>(io.get_executor(), http, *clock, *chainClient, *chainState, *priceStorage,
                                              settings.rpcUrl, settings.priceApiBaseUrl);
}

// Writes st without mut(). It runs from the constructor before lastPublished is taken, so there is
// nothing to publish yet.
void Controller::Impl::initialPrice() {
    chain::StoredPrice stored = chain::loadStoredPrice(*priceStorage);
    st.ethPrice = stored.ethPrice;
    st.ethPriceTime = stored.ethPriceTime;
}

void Controller::Impl::startPriceTimer() { sync->startPriceTimer(); }

// Besides the balance read, this starts an owner check and the chain watch.
void Controller::Impl::refreshBalances(const std::string& address) {
    launch(sync->refreshBalances(address), "refreshBalances");
    checkOwners();
    watchChain(true);
}

void Controller::Impl::refreshGasPrice() {
    // After stop, no new read is started.
    if (!stopped) sync->startGasPriceRead();
}

void Controller::Impl::refreshEthPrice(bool force) {
    if (!stopped) sync->startEthPriceRead(force);
}

asio::awaitable<std::string> Controller::Impl::directTransfer(std::string deviceKey, std::string asset, std::string to,
                                                              eth::BigInt amount, chain::DirectSendLimits limits) {
    eth::u256 value = eth::toU256(amount);
    co_return co_await chain::sendDirectTransfer(*rpc, std::move(deviceKey), std::move(asset), std::move(to), value,
                                                 limits);
}

bool Controller::Impl::isFallbackTrigger(const std::string& submitErrorText) const {
    return chain::isFallbackTrigger(submitErrorText);
}

asio::awaitable<eth::BigInt> Controller::Impl::readAccountNonce(std::string account) {
    eth::u256 nonce = co_await chainClient->getAccountNonce(std::move(account));
    co_return eth::BigInt(nonce);
}

asio::awaitable<std::uint64_t> Controller::Impl::estimateTransferGas(std::string asset, std::string from, std::string to,
                                                                     eth::BigInt amount) {
    eth::u256 value = eth::toU256(amount);
    eth::u256 gas;
    if (asset == "ETH") {
        gas = co_await chainClient->estimateEthTransfer(std::move(from), std::move(to), value);
    } else {
        gas = co_await chainClient->estimateUsdgTransfer(std::move(from), std::move(to), value);
    }
    // An estimate larger than std::uint64_t holds is clamped to the largest value rather than cut
    // short.
    if (gas > std::numeric_limits<std::uint64_t>::max()) co_return std::numeric_limits<std::uint64_t>::max();
    co_return static_cast<std::uint64_t>(gas);
}

eth::BigInt Controller::Impl::toBaseUnits(const std::string& text, int decimals) const {
    return chain::toBaseUnits(text, decimals);
}

std::string Controller::Impl::fixedDecimals(double value, int decimals) const { return chain::formatFixed(value, decimals); }

}  // namespace quorvant::app
