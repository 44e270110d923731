/*
 * Runs a ViewPort on a private asio loop thread: the constructor arms a 1500 ms timer and then
 * starts the thread, call posts each action onto that loop, and the destructor winds the loop
 * down. Because the timer handler and every reply run on the loop thread, showSplash_ is only read
 * and written there.
 */
#include "src/main/scaffold_view_port.hpp"

#include "config/endpoints.hpp"

#include <asio/post.hpp>

#include <chrono>

namespace quorvant::desktop {

ScaffoldViewPort::ScaffoldViewPort(app::HostPort& host)
    : host_(host), work_(asio::make_work_guard(loop_)), splash_(loop_, std::chrono::milliseconds(1500)) {
    // On expiry, records the end of the splash for later ready replies and pushes it to the page;
    // a cancelled wait arrives with an error and publishes nothing.
    splash_.async_wait([this](const std::error_code& error) {
        if (!error) {
            showSplash_ = false;
            host_.publish({{"showSplash", false}});
        }
    });
    // Started last, after the work guard and the timer exist; the guard keeps run() from returning
    // while no handler is queued.
    thread_ = std::thread([this] { loop_.run(); });
}

ScaffoldViewPort::~ScaffoldViewPort() {
    // The cancel is posted so the timer is touched only from its loop thread; dropping the guard
    // lets run() end, stop() makes it return, and join waits for that.
    asio::post(loop_, [this] { splash_.cancel(); });
    work_.reset();
    loop_.stop();
    thread_.join();
}

void ScaffoldViewPort::call(std::string action, nlohmann::json, Reply reply) {
    // The args are dropped; only the action and reply move onto the loop thread. Any action other
    // than ready gets the not-found text and a null value.
    asio::post(loop_, [this, action = std::move(action), reply = std::move(reply)] {
        if (action != "ready") {
            reply("Command " + action + " not found", nullptr);
            return;
        }
        // Milliseconds since the system clock's epoch at the moment of the reply.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        reply(std::nullopt, {{"wallet", nullptr},
                             {"walletAddress", ""},
                             {"showSplash", showSplash_},
                             {"activeView", "wallet"},
                             {"lastSyncTime", now},
                             {"explorerBaseUrl", config::EXPLORER_BASE_URL},
                             {"toasts", nlohmann::json::array()},
                             {"transactions", nlohmann::json::array()}});
    });
}

}  // namespace quorvant::desktop
