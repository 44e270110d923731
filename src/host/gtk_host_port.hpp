#pragma once
/// The host side of app::HostPort: host commands run through the command table on the main
/// thread (the caller resumes on its own executor), the clipboard is GTK's, and patches go to
/// the page through the view bridge. Callable from any thread.

#include "app/ports.hpp"
#include "src/host/view_bridge.hpp"
#include "src/vault/command_table.hpp"

namespace quorvant::host {

class GtkHostPort final : public app::HostPort {
public:
    GtkHostPort(const vault::CommandTable& table, ViewBridge& bridge) : table_(table), bridge_(bridge) {}

    asio::awaitable<nlohmann::json> invoke(std::string name, nlohmann::json args) override;
    void copyToClipboard(std::string text) override;
    void publish(nlohmann::json patch) override;

private:
    const vault::CommandTable& table_;
    ViewBridge& bridge_;
};

}  // namespace quorvant::host
