#pragma once
/// The two seams between the controller (interface loop) and the desktop host (main thread).
/// The controller never includes host code; src/main wires a host implementation to these.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace quorvant::app {

/// What the controller asks of the host. Called on the interface loop; an implementation
/// marshals to the main thread and resumes the caller on the interface loop.
class HostPort {
public:
    virtual ~HostPort() = default;

    /// Runs one host command ("has_shard_a", "load_shard_a", "save_shard_a", "delete_shard_a")
    /// through the host's command table. Returns the command's JSON result; a refusal throws
    /// std::runtime_error whose what() is exactly the command's failure text.
    virtual asio::awaitable<nlohmann::json> invoke(std::string name, nlohmann::json args) = 0;

    /// Writes text to the system clipboard. Fire and forget. A secret (a private key) is
    /// offered with the hint that clipboard managers honour to keep it out of their history,
    /// and is taken off the clipboard after a while if the clipboard still holds it.
    virtual void copyToClipboard(std::string text, bool secret) = 0;

    /// Sends a patch of the published state (changed top-level fields) to the page.
    /// The host queues patches until the page has called "ready".
    virtual void publish(nlohmann::json patch) = 0;
};

/// What the host asks of the controller: one view action from the page.
class ViewPort {
public:
    virtual ~ViewPort() = default;

    /// Reply to one action: exactly one of error (a plain text, shown to the page as the
    /// rejection) or result. May be called from the interface loop's thread.
    using Reply = std::function<void(std::optional<std::string> error, nlohmann::json result)>;

    /// Called on the host's main thread; the implementation posts the work to the interface
    /// loop and calls reply exactly once. "ready" answers the whole published state.
    virtual void call(std::string action, nlohmann::json args, Reply reply) = 0;
};

}  // namespace quorvant::app
