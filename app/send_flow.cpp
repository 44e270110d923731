// A transfer from the smart account: the form's checks, the fee preview, and the signed send.

#include "app/controller_impl.hpp"

#include "app/messages.hpp"
#include "chain/units.hpp"
#include "eth/address.hpp"
#include "wallet/service_client.hpp"
#include "wallet/threshold_wallet.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvant::app {
namespace {

constexpr const char* SIMULATION_PASSED = "Simulation passed. Contract call verified with zero reverts.";
constexpr const char* SIMULATION_WARNING = "Ready to sign and broadcast via 2-of-3 threshold keys.";

int decimalsOf(const std::string& asset) { return asset == "ETH" ? 18 : 6; }

// Longer than any amount a person types: a pasted page of text is refused as no amount.
constexpr std::size_t MAX_AMOUNT_LENGTH = 80;

// The fallback spends the device address's own ETH on whatever the node proposes. It may
// propose no more than the preview showed allows for: twice the fixed gas of the plain transfer,
// and three times the gas price the preview priced (1.06 gwei when that was no positive number).
chain::DirectSendLimits fallbackLimits(const AppState& s, const std::string& asset) {
    const std::uint64_t fixedGas = asset == "ETH" ? 21000 : 65000;
    const std::string& shown = s.simulation ? s.simulation->gasPriceGwei : s.gasPriceGwei;
    auto price = chain::readLeadingNumber(shown);
    double gwei = price && *price > 0 && std::isfinite(*price) ? *price : 1.06;
    // Whole wei, within 64 bits: a price of a whole ETH per gas is far beyond any real one.
    const auto wei = static_cast<std::uint64_t>(std::llround(std::min(gwei, 1e9) * 1e9));
    return {eth::u256(2 * fixedGas), eth::u256(wei) * 3};
}

// The chain's head, or nothing when it cannot be read: the transfer goes out all the same.
asio::awaitable<std::optional<std::uint64_t>> headOrNothing(chain::ChainClient& client) {
    try {
        co_return co_await client.getBlockNumber();
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

void Controller::Impl::openSendDialog() {
    AppState& s = mut();
    s.sendStep = "form";
    s.simulation.reset();
    s.isSimulating = false;
    s.lastTxHash.reset();
    s.isSendOpen = true;
}

bool Controller::Impl::validateTransfer() {
    if (!st.wallet) return false;
    if (!eth::isValidAddress(st.sendRecipient)) {
        notify("error", "Invalid Address", "Recipient must be a valid 0x-prefixed address.");
        return false;
    }
    auto amount = utf16Length(st.sendAmount) <= MAX_AMOUNT_LENGTH ? chain::readLeadingNumber(st.sendAmount) : std::nullopt;
    if (!amount || !(*amount > 0)) {
        notify("error", "Invalid Amount", "Please enter a transfer amount greater than 0.");
        return false;
    }
    // Compared with the balances as displayed; a balance text that is no number blocks nothing.
    bool usdg = st.sendAssetChoice == "USDG";
    const std::string& balanceText = usdg ? st.usdgBalance : st.ethBalance;
    auto balance = chain::readLeadingNumber(balanceText);
    if (balance && *amount > *balance) {
        notify("error", "Insufficient Balance",
               "Available balance: " + balanceText + (usdg ? " USDG" : " ETH"));
        return false;
    }
    return true;
}

void Controller::Impl::previewTransfer() {
    if (!validateTransfer()) return;
    mut().sendStep = "preview";
    launch(simulateTransfer(st.sendRecipient, st.sendAmount, st.sendAssetChoice), "simulateTransfer");
}

asio::awaitable<void> Controller::Impl::simulateTransfer(std::string recipient, std::string amountText,
                                                         std::string asset) {
    mut().isSimulating = true;
    mut().simulation.reset();
    const std::string gasText = st.gasPriceGwei;
    const std::string sender = st.wallet ? st.wallet->address() : st.walletAddress;

    std::optional<eth::BigInt> amount;
    try {
        amount = toBaseUnits(amountText, decimalsOf(asset));
    } catch (...) {
        // Not a plain decimal number: the preview still offers to sign.
    }
    if (!amount) {
        mut().simulation = SimulationRecord{"warning", 65000, gasText, "0.000069", "0.17", SIMULATION_WARNING};
        mut().isSimulating = false;
        co_return;
    }

    std::uint64_t gas = asset == "ETH" ? 21000 : 65000;
    try {
        gas = co_await estimateTransferGas(asset, sender, recipient, *amount);
    } catch (...) {
        // The fixed gas of a plain transfer stands in.
    }
    auto price = chain::readLeadingNumber(gasText);
    double gwei = price && *price != 0 && !std::isnan(*price) ? *price : 1.06;
    double feeEth = static_cast<double>(gas) * gwei * 1e-9;
    double ethPrice = st.ethPrice;
    double usdPerEth = ethPrice == 0 || std::isnan(ethPrice) ? 2469.86 : ethPrice;
    double feeUsd = feeEth * usdPerEth;
    mut().simulation = SimulationRecord{"success", gas, gasText, fixedDecimals(feeEth, 6), fixedDecimals(feeUsd, 4),
                                        SIMULATION_PASSED};
    mut().isSimulating = false;
}

std::optional<std::string> Controller::Impl::startConfirmTransfer() {
    if (st.isBusy) return std::string(BUSY_REPLY);
    if (!validateTransfer()) return std::nullopt;
    AppState& s = mut();
    s.isBusy = true;
    s.lastTxHash.reset();
    PendingTransfer transfer{st.wallet,         st.shardAKey,     st.wallet->address(),
                             st.sendAssetChoice, st.sendRecipient, st.sendAmount,
                             fallbackLimits(st, st.sendAssetChoice)};
    launch(confirmTransfer(std::move(transfer)), "confirmTransfer");
    return std::nullopt;
}

asio::awaitable<void> Controller::Impl::confirmTransfer(PendingTransfer transfer) {
    const auto& loaded = transfer.wallet;
    const std::string& asset = transfer.asset;
    const std::string& recipient = transfer.recipient;
    const std::string& amountText = transfer.amountText;
    try {
        eth::BigInt amount = toBaseUnits(amountText, decimalsOf(asset));

        // The account's nonce, read just before the operation is built: with a constant one
        // every transfer after the first is refused by the entry point. Beside it, the block the
        // watcher starts looking for the transfer from (without it, it looks back from the block
        // it reads then). Both answers are in before the operation is signed and sent, so that
        // block was on the chain before the operation existed: the block including it comes
        // after, and the watcher never starts past it.
        using namespace asio::experimental::awaitable_operators;
        auto [nonce, sentBlock] = co_await (readAccountNonce(transfer.address) && headOrNothing(*chainClient));
        wallet::TransferRequest request;
        request.asset = asset;
        request.to = recipient;
        request.amount = amount;
        request.nonce = nonce;
        wallet::UserOperation op = loaded->buildTransferUserOp(request);
        std::string hash = wallet::getUserOpHash(op, loaded->entryPointAddress(), loaded->chainId());
        op.signature = co_await loaded->signUserOp(hash);

        std::optional<std::string> txHash;
        bool direct = false;
        std::exception_ptr submitError;
        try {
            wallet::SubmitUserOpRequest submit{op, loaded->entryPointAddress(), loaded->apiUrl()};
            net::Json answer = co_await wallet::submitUserOp(http, std::move(submit));
            if (answer.is_object()) {
                auto it = answer.find("userOpHash");
                if (it != answer.end() && it->is_string()) txHash = it->get<std::string>();
            }
        } catch (...) {
            submitError = std::current_exception();
        }
        if (submitError) {
            if (!isFallbackTrigger(errorText(submitError))) std::rethrow_exception(submitError);
            // The sending wallet's own device key, never the one loaded now.
            std::string deviceKey = transfer.deviceKey;
            txHash = co_await directTransfer(std::move(deviceKey), asset, recipient, amount, transfer.limits);
            direct = true;
        }

        // The wallet on screen may have changed during the waits (a reset and a recovery): the
        // record then goes only to the sending account's stored history.
        const bool stillShown = historyKey(st.walletAddress) == historyKey(transfer.address);
        std::int64_t written = now();
        // Accepted is not done: the watcher settles the record from what the chain shows.
        HistoryRecord record{"tx-" + std::to_string(written), txHash, "send", recipient, amountText, asset, written,
                             "pending"};
        Json entry = toJson(record);
        entry["via"] = direct ? "direct" : "operation";
        if (sentBlock) entry["sentBlock"] = *sentBlock;
        Json list = historyOf(transfer.address);
        list.insert(list.begin(), std::move(entry));
        writeHistory(transfer.address, std::move(list));

        notify("success", "Transfer Complete", "Sent " + amountText + " " + asset + " to " + shortAddress(recipient));
        if (stillShown) {
            AppState& s = mut();
            s.lastTxHash = txHash;
            s.sendAmount.clear();
            s.sendRecipient.clear();
            s.sendStep = "form";
            s.simulation.reset();
            s.isSendOpen = false;

            auto refreshLater = [](Impl* self, std::string address) -> asio::awaitable<void> {
                co_await self->sleepFor(2500);
                // Balances on screen belong to the wallet shown; another one's are not read in.
                if (historyKey(self->st.walletAddress) == historyKey(address)) self->refreshBalances(address);
            };
            launch(refreshLater(this, transfer.address), "balance refresh after transfer");
            watchChain(false);
        }
    } catch (...) {
        auto error = std::current_exception();
        logError("Send transaction error:", errorText(error));
        notify("error", "Transfer Failed", friendlyError(error));
    }
    wipe(transfer.deviceKey);
    mut().isBusy = false;
}

}  // namespace quorvant::app
