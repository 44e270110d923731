/*
 * Runs the controller's core: it owns the event loop (its own thread or one the caller drives),
 * the store, the clock and every launched coroutine, so stop can cancel them all. State is changed
 * only through mut(), which posts one flush per turn; flush publishes the top-level keys of the
 * published state that changed. The constructor prepares the chain clients and initial state.
 * start posts runStartup, which begins the timers, history, health ping and wallet load. Notices
 * expire by a timer task, and the wallet address drives the history shown and the receive QR code.
 */
#include "app/controller_impl.hpp"

#include "app/messages.hpp"
#include "app/qr.hpp"
#include "app/sealed_store.hpp"
#include "net/text.hpp"
#include "wallet/service_client.hpp"
#include "config/endpoints.hpp"
#include "platform/credential_store.hpp"
#include "platform/data_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <sodium.h>

#include <chrono>
#include <iostream>
#include <stdexcept>

namespace quorvant::app {
namespace {

// Storage that cannot exist (no data directory): every use fails with why, so the flows
// treat it like any other storage failure.
class UnavailableStore final : public KeyValueStore {
public:
    // Keeps the reason it could not be opened and throws it from every call.
    explicit UnavailableStore(std::string why) : why_(std::move(why)) {}
    std::optional<std::string> get(const std::string&) override { throw std::runtime_error(why_); }
    void set(const std::string&, const std::string&) override { throw std::runtime_error(why_); }
    void remove(const std::string&) override { throw std::runtime_error(why_); }
    void clear() override { throw std::runtime_error(why_); }

private:
    std::string why_;
};

// The sealed store in the user's data directory, keyed by the Secret Service; the store keeps
// the credential store it uses alive with it.
class DefaultStore final : public KeyValueStore {
public:
    // credentials_ is declared before store_, so it exists when store_ is given *credentials_ and
    // is destroyed after it.
    DefaultStore(std::filesystem::path dir, std::unique_ptr<platform::CredentialStore> credentials)
        : credentials_(std::move(credentials)), store_(std::move(dir), *credentials_) {}
    std::optional<std::string> get(const std::string& key) override { return store_.get(key); }
    void set(const std::string& key, const std::string& value) override { store_.set(key, value); }
    void remove(const std::string& key) override { store_.remove(key); }
    void clear() override { store_.clear(); }

private:
    std::unique_ptr<platform::CredentialStore> credentials_;
    SealedFileStore store_;
};

// Any std::exception from finding the data directory or opening the Secret Service becomes an
// UnavailableStore carrying its message.
std::shared_ptr<KeyValueStore> makeDefaultStore() {
    try {
        return std::make_shared<DefaultStore>(platform::appDataDir(),
                                              platform::makeSecretServiceStore(platform::APP_IDENTIFIER));
    } catch (const std::exception& e) {
        return std::make_shared<UnavailableStore>(e.what());
    }
}

// Bounds on what one notice or one log line may hold.
constexpr std::size_t NOTICE_TEXT_CHARS = 1000;
constexpr std::size_t LOG_LINE_CHARS = 4000;

// Four characters, each chosen uniformly from 36 by randombytes_uniform, so two notices made in
// the same millisecond still get distinct ids.
std::string randomToastSuffix() {
    static constexpr char ALPHABET[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 4; ++i) out += ALPHABET[randombytes_uniform(36)];
    return out;
}

}  // namespace

Settings::Settings()
    : serviceBaseUrl(config::SERVICE_BASE_URL),
      rpcUrl(config::RPC_URL),
      priceApiBaseUrl(config::PRICE_API_BASE_URL),
      explorerBaseUrl(config::EXPLORER_BASE_URL) {}

// ---------------------------------------------------------------------------------------------
// Lifetime

Controller::Impl::Impl(HostPort& hostPort, Settings s, asio::io_context* external)
    : host(hostPort),
      settings(std::move(s)),
      ownLoop(external ? nullptr : std::make_unique<asio::io_context>(1)),
      io(external ? *external : *ownLoop),
      clock(settings.clock ? settings.clock : std::make_shared<net::SystemClock>()),
      store(settings.store ? settings.store : makeDefaultStore()) {
    // libsodium must be started before randomToastSuffix draws random bytes; a negative result
    // means it could not start.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    makeChainClients();
    initialState();
    // A baseline for flush, so the first patch holds only what changed after construction.
    lastPublished = published();
}

Controller::Impl::~Impl() {
    stop();
    if (!ownLoop) {
        // A loop driven by the caller outlives us: let the cancelled work finish now, while
        // everything it touches is still here.
        io.restart();
        // Runs the caller's loop for at most two seconds, so cancelled tasks can unwind before
        // members go away.
        io.run_for(std::chrono::seconds(2));
    } else {
        ownLoop.reset();
    }
}

void Controller::Impl::start() {
    // A second call does nothing.
    if (started) return;
    started = true;
    if (ownLoop) {
        // The guard keeps io.run() from returning while idle; stop releases it.
        workGuard.emplace(io.get_executor());
        asio::post(io, [this] { runStartup(); });
        thread = std::thread([this] {
            // One task that throws must not end the interface: log it and go on with the rest.
            for (;;) {
                try {
                    // run() is resumed after any exception and ends only when it returns normally,
                    // meaning stopped or out of work.
                    io.run();
                    break;
                } catch (const std::exception& e) {
                    logError("Interface task failed:", e.what());
                } catch (...) {
                    logError("Interface task failed:", "unknown exception");
                }
            }
            std::lock_guard lock(runMutex);
            threadDone = true;
            runEnded.notify_all();
        });
    } else {
        asio::post(io, [this] { runStartup(); });
    }
}

void Controller::Impl::cancelEverything() {
    // Set first, so launch refuses new work from here on.
    stopped = true;
    sync->stop();
    // The map is moved out before cancelling, so tasks that end and erase their ids touch the
    // emptied map, not the one being walked.
    auto running = std::move(tasks);
    tasks.clear();
    for (auto& [id, task] : running) task.cancel();
    http.shutdown();
}

void Controller::Impl::stop() {
    if (!ownLoop) {
        if (!stopped) cancelEverything();
        return;
    }
    if (!thread.joinable()) {
        // Never started, or already joined: nothing runs the loop, so end things from here.
        if (!stopped) cancelEverything();
        return;
    }
    // Posted so the cancelling runs on the loop's own thread.
    asio::post(io, [this] { cancelEverything(); });
    workGuard.reset();
    {
        // Cancelled work ends at once; a host command that never answers must not hold the exit.
        std::unique_lock lock(runMutex);
        // The thread gets two seconds to end. After that, io.stop() ends run() with work still
        // pending.
        if (!runEnded.wait_for(lock, std::chrono::seconds(2), [this] { return threadDone; })) io.stop();
    }
    thread.join();
}

void Controller::Impl::launch(asio::awaitable<void> work, std::string what) {
    // After stop, the work is dropped without being started.
    if (stopped) return;
    std::uint64_t id = nextTaskId++;
    tasks.emplace(id, net::Task{});
    // The entry is erased on both normal and thrown endings, and the exception is rethrown for
    // spawnTask to see.
    auto tracked = [](Impl* self, std::uint64_t taskId, asio::awaitable<void> inner) -> asio::awaitable<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            self->tasks.erase(taskId);
            throw;
        }
        self->tasks.erase(taskId);
    };
    auto task = net::spawnTask(io.get_executor(), tracked(this, id, std::move(work)), std::move(what));
    // The work may already have finished and removed its entry.
    if (auto it = tasks.find(id); it != tasks.end()) it->second = task;
}

std::int64_t Controller::Impl::now() const { return clock->now(); }

asio::awaitable<void> Controller::Impl::sleepFor(std::int64_t ms) { co_await clock->sleepFor(ms); }

asio::awaitable<nlohmann::json> Controller::Impl::invokeHost(std::string name, nlohmann::json args) {
    co_return co_await host.invoke(std::move(name), std::move(args));
}

// ---------------------------------------------------------------------------------------------
// State and publishing

AppState& Controller::Impl::mut() {
    // Only the first change in a turn posts a flush; later changes in the same turn reuse it.
    if (!flushPending) {
        flushPending = true;
        asio::post(io, [this] { flush(); });
    }
    return st;
}

Json Controller::Impl::published() const { return publishedState(st, settings.explorerBaseUrl); }

void Controller::Impl::flush() {
    flushPending = false;
    Json current = published();
    Json patch = Json::object();
    // The comparison is per top-level key only: a change anywhere inside a key resends that whole
    // key, and a key that disappears is never sent.
    for (auto& [key, value] : current.items()) {
        auto old = lastPublished.find(key);
        if (old == lastPublished.end() || *old != value) patch[key] = value;
    }
    lastPublished = std::move(current);
    if (!patch.empty()) host.publish(nlohmann::json(patch));
}

// ---------------------------------------------------------------------------------------------
// Messages

void Controller::Impl::notify(const std::string& type, const std::string& title, const std::string& message) {
    // The time in milliseconds plus a random suffix makes the id that the timer below uses to find
    // this notice.
    std::string id = "toast-" + std::to_string(now()) + "-" + randomToastSuffix();
    mut().toasts.push_back(ToastRecord{id, type, net::quotePeer(title, NOTICE_TEXT_CHARS),
                                       net::quotePeer(message, NOTICE_TEXT_CHARS)});
    auto expire = [](Impl* self, std::string toastId) -> asio::awaitable<void> {
        co_await self->sleepFor(4000);
        // Four seconds later the notice is removed. If it is already gone, dismissToast changes
        // nothing.
        self->dismissToast(toastId);
    };
    launch(expire(this, id), "toast timer");
}

void Controller::Impl::dismissToast(const std::string& id) {
    auto& toasts = st.toasts;
    auto it = std::find_if(toasts.begin(), toasts.end(), [&](const ToastRecord& t) { return t.id == id; });
    // mut() is called only when the notice is found, so a missing id schedules no flush.
    if (it != toasts.end()) mut().toasts.erase(it);
}

void Controller::Impl::copyToClipboard(const std::string& text, const std::string& label) {
    try {
        // Shard C's key is the only secret the page can copy.
        const bool secret = !st.shardCKey.empty() && text == st.shardCKey;
        host.copyToClipboard(text, secret);
    } catch (...) {
        // The notice comes whether or not the clipboard takes the text.
    }
    notify("success", "Copied", label + " copied to clipboard");
}

void Controller::Impl::logLine(const char* level, const std::string& fixedText, const std::string& errorText) {
    // Error texts quote peers briefly already; this bounds whatever else comes in.
    std::string line = net::quotePeer(std::string(level) + " " + fixedText + " " + errorText, LOG_LINE_CHARS);
    if (settings.log) {
        settings.log(line);
    } else {
        std::cerr << line << std::endl;
    }
}

// ---------------------------------------------------------------------------------------------
// Start-up surroundings

void Controller::Impl::initialState() {
    // Writes st directly, as the constructor does, before the baseline is taken.
    st.lastSyncTime = now();
    st.utcClock = utcClockText(now());
    try {
        // Only the exact text "true" counts. A missing value or a store that throws means not
        // enrolled.
        st.totpEnrolled = store->get(keys::TOTP_ENROLLED) == std::optional<std::string>("true");
    } catch (...) {
        st.totpEnrolled = false;
    }
    initialPrice();
}

void Controller::Impl::runStartup() {
    // Skipped when stop came before the posted startup ran.
    if (stopped) return;
    startPriceTimer();
    launch(clockLoop(), "clock");
    launch(splashTimer(), "splash timer");
    loadHistory();
    launch(healthPing(), "health ping");
    launch(loadSavedWallet(), "loadSavedWallet");
}

asio::awaitable<void> Controller::Impl::healthPing() {
    std::string baseUrl = settings.serviceBaseUrl;
    co_await wallet::healthPing(http, std::move(baseUrl));
}

// Updates the clock text every second until its task is cancelled.
asio::awaitable<void> Controller::Impl::clockLoop() {
    for (;;) {
        co_await sleepFor(1000);
        mut().utcClock = utcClockText(now());
    }
}

asio::awaitable<void> Controller::Impl::splashTimer() {
    co_await sleepFor(1500);
    mut().showSplash = false;
}

void Controller::Impl::setWalletAddress(const std::string& address) {
    // An unchanged address returns early, so history is not reloaded.
    if (address == st.walletAddress) return;
    mut().walletAddress = address;
    loadHistory();
    if (st.isReceiveOpen) drawReceiveQr();
}

void Controller::Impl::loadHistory() {
    // With no wallet, the list is empty; otherwise it is read from the store for that address.
    mut().transactions = st.walletAddress.empty() ? Json::array() : storedHistory(st.walletAddress);
}

Json Controller::Impl::storedHistory(const std::string& address) {
    try {
        if (auto text = store->get(historyKey(address))) {
            // Text that parseHistory rejects also gives an empty list.
            if (auto parsed = parseHistory(*text)) return std::move(*parsed);
        }
    } catch (...) {
        // Unreadable storage shows an empty history.
    }
    return Json::array();
}

void Controller::Impl::storeHistory(const std::string& address, const Json& list) {
    try {
        // Invalid UTF-8 in the list is replaced rather than making dump throw.
        store->set(historyKey(address), list.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
        // A history that cannot be stored stays on screen for this run.
    }
}

void Controller::Impl::drawReceiveQr() {
    if (st.walletAddress.empty()) return;
    // Until the owner check is verified, no code is shown and any earlier one is dropped.
    if (st.ownerCheck != "verified") {
        if (st.receiveQr) mut().receiveQr.reset();
        return;
    }
    try {
        mut().receiveQr = qrDataUrl(st.walletAddress);
    } catch (...) {
        // The dialog keeps what it showed.
    }
}

}  // namespace quorvant::app
