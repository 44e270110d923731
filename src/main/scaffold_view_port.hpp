#pragma once
/// SCAFFOLDING, to be replaced by the application controller (app/) once it exists: a
/// stand-in ViewPort on its own interface loop so the program runs end to end. It answers
/// "ready" with a placeholder state, ends the splash after 1500 ms through
/// HostPort::publish, and refuses every other action with "Command <name> not found".
/// It carries no wallet behaviour.

#include "app/ports.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <thread>

namespace quorvant::desktop {

class ScaffoldViewPort final : public app::ViewPort {
public:
    explicit ScaffoldViewPort(app::HostPort& host);
    ~ScaffoldViewPort() override;

    void call(std::string action, nlohmann::json args, Reply reply) override;

private:
    app::HostPort& host_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::steady_timer splash_;
    bool showSplash_ = true;
    std::thread thread_;
};

}  // namespace quorvant::desktop
