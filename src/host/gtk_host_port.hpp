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
    /// A copied secret is taken off the clipboard after secretSeconds if it is still there.
    GtkHostPort(const vault::CommandTable& table, ViewBridge& bridge, unsigned secretSeconds = 60)
        : table_(table), bridge_(bridge), secretSeconds_(secretSeconds) {}

    asio::awaitable<nlohmann::json> invoke(std::string name, nlohmann::json args) override;
    void copyToClipboard(std::string text, bool secret) override;
    void publish(nlohmann::json patch) override;

private:
    const vault::CommandTable& table_;
    ViewBridge& bridge_;
    unsigned secretSeconds_;
};

}  // namespace quorvant::host
