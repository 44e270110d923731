#pragma once
/// The page ↔ controller transport. Before any page script, the page gets a frozen global
/// `viewBridge` whose call(action, args) goes through one WebKit script-message handler with
/// reply to the ViewPort, and resolves with the result or rejects with a plain string.
/// State patches reach the page as window events "quorvant:state"; those published before
/// the page's "ready" is answered are held and delivered right after that answer.
/// Everything here runs on the main thread unless said otherwise.

#include "app/ports.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace quorvant::host {

class ViewBridge {
public:
    /// Adds the script and the handler to view's content manager.
    explicit ViewBridge(WebKitWebView* view);
    ViewBridge(const ViewBridge&) = delete;
    ViewBridge& operator=(const ViewBridge&) = delete;

    /// Where view actions go; until set, every action is refused.
    void setViewPort(app::ViewPort* port) { port_ = port; }

    /// Sends one patch to the page, or holds it until the page's "ready" is answered.
    void publish(nlohmann::json patch);

    /// A new document is loading: hold patches until it calls "ready" again.
    void pageLoadStarted();

    /// The script injected at document start.
    static const char* script();

    struct Internal;

private:
    void deliver(const nlohmann::json& patch);

    WebKitWebView* view_;
    app::ViewPort* port_ = nullptr;
    std::uint64_t generation_ = 0;  // one per loaded document
    bool ready_ = false;
    std::vector<nlohmann::json> held_;
};

}  // namespace quorvant::host
