#pragma once
/// The application controller: holds the whole application state on the interface loop, runs
/// the account and send flows, answers the page's view actions and publishes what changed,
/// one patch per loop turn.
///
/// Wiring (src/main):
///   app::Controller controller(host);   // host implements app::HostPort
///   controller.start();                 // own interface thread; start-up runs there
///   ... hand `controller` to the view bridge as the app::ViewPort ...
///   controller.stop();                  // before the host goes away: timers and requests end

#include "app/key_value_store.hpp"
#include "app/ports.hpp"
#include "app/state.hpp"

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quorvant::net {
class Clock;
}

namespace quorvant::app {

/// Where the controller's peers and storage are. The defaults are the build settings, the
/// sealed store in the user's data directory, the system clock and standard error.
struct Settings {
    std::string serviceBaseUrl;
    std::string rpcUrl;
    std::string priceApiBaseUrl;
    std::string explorerBaseUrl;
    std::shared_ptr<KeyValueStore> store;
    std::shared_ptr<net::Clock> clock;
    /// Receives each log line ("error Recovery failed: …"); standard error when empty.
    std::function<void(const std::string&)> log;

    Settings();
};

class Controller final : public ViewPort {
public:
    /// The controller runs its own interface thread once started.
    explicit Controller(HostPort& host, Settings settings = Settings());
    /// The controller runs on a loop that the caller drives (tests, tools); no thread.
    Controller(HostPort& host, Settings settings, asio::io_context& loop);
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    /// Runs the start-up sequence on the interface loop (and starts the thread when it owns one).
    void start();
    /// Cancels every timer and request and, when it owns the thread, joins it. Call it from
    /// outside the interface loop when the controller owns its thread, on the loop otherwise.
    /// Idempotent.
    void stop();

    /// From any thread: posts the action to the interface loop.
    void call(std::string action, nlohmann::json args, Reply reply) override;

    /// The state as it stands; read it on the interface loop only.
    const AppState& state() const;
    asio::io_context& loop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvant::app
