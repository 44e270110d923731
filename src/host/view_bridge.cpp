/*
 * Connects the page's injected script to the controller's ViewPort. The constructor installs a
 * document-start script for app pages and a message handler with reply. onMessage checks the
 * sender page, parses the message and passes it to the port with a reply callback, and that
 * callback answers the page exactly once on the main thread. A generation counter, raised by
 * pageLoadStarted, ties each reply to one document, so a late answer to an old page's "ready"
 * cannot release patches meant for the new one. Patches from publish wait in held_ until the
 * current document's "ready" is answered, then go out in order through window.__quorvantState.
 */
#include "src/host/view_bridge.hpp"

#include "app/view_message.hpp"
#include "src/assets/scheme.hpp"
#include "src/host/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

namespace quorvant::host {

namespace {

// Must match the "::quorvant" detail in the signal name the constructor connects and the
// messageHandlers.quorvant the script looks up.
constexpr const char* HANDLER_NAME = "quorvant";

// Rejections stay plain strings; a failed transport reads as its message. State patches
// come in through __quorvantState; until the page has handled the answer to its "ready",
// they wait (the answer and the patches travel separately and may overtake each other).
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.quorvant;
  if (!port || window.viewBridge) return;
  let readyHandled = false;
  const waiting = [];
  const deliver = (patch) => window.dispatchEvent(new CustomEvent('quorvant:state', { detail: patch }));
  const afterReady = () => {
    // A task, not a microtask: the page's own handlers of the answer run first.
    setTimeout(() => {
      readyHandled = true;
      waiting.splice(0).forEach(deliver);
    }, 0);
  };
  const call = (action, args) => {
    const sent = port.postMessage({ action: String(action), args: args === undefined ? {} : args }).then(
      (answer) => (answer && answer.ok === true ? answer.value : Promise.reject(String(answer ? answer.error : 'No answer'))),
      (error) => Promise.reject(String(error && error.message !== undefined ? error.message : error)));
    if (String(action) === 'ready' && !readyHandled) sent.then(afterReady, afterReady);
    return sent;
  };
  Object.defineProperty(window, '__quorvantState', {
    value: (patch) => (readyHandled ? deliver(patch) : waiting.push(patch)),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, 'viewBridge', {
    value: Object.freeze({ call }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Takes its own references to the reply and the page's JS context and drops them in the
// destructor, so it can outlive the signal handler while the port works. The reply callback and
// the guard share it, and answered decides which of them sends.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t g, bool ready)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), generation(g),
          isReady(ready) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::uint64_t generation;
    // The constructor always gets false; onMessage sets it only after the message has been parsed.
    bool isReady;
    // Set by an exchange in both the reply callback and the guard, possibly from the port's
    // thread; whichever exchange sees false is the one that answers.
    std::atomic<bool> answered{false};
};

// Builds the shape the script's then-handler checks: error "x" gives {"ok":false,"error":"x"}, and
// the page's promise rejects with "x"; otherwise {"ok":true,"value":...} resolves with value. The
// text becomes a JS value in the page's own context and is returned as the reply.
void sendAnswer(PendingReply& pending, const std::optional<std::string>& error, const nlohmann::json& value) {
    nlohmann::json answer = error ? nlohmann::json{{"ok", false}, {"error", *error}}
                                  : nlohmann::json{{"ok", true}, {"value", value}};
    // A text that is not UTF-8 is written with U+FFFD rather than throwing on the main thread.
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* result = jsc_value_new_from_json(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, result);
    g_object_unref(result);
}

// A prefix test against the origin plus "/", so a URI that continues the origin's host with other
// characters does not match. A null URI, meaning no page has loaded yet, is refused.
bool isAppPage(const char* uri) {
    const std::string origin = std::string(assets::APP_ORIGIN) + "/";
    return uri != nullptr && std::string_view(uri).substr(0, origin.size()) == origin;
}

}  // namespace

struct ViewBridge::Internal {
    // Only copies of the reply callback hold it. When the last copy is destroyed without having
    // been called, the destructor answers "Command … was not answered"; if the callback already
    // ran, answered is set and nothing is sent.
    struct UnansweredGuard {
        UnansweredGuard(std::shared_ptr<PendingReply> p, std::string a) : pending(std::move(p)), action(std::move(a)) {}
        ~UnansweredGuard() {
            if (!pending->answered.exchange(true)) {
                // The task gets its own copy of the shared pointer, so the reply stays alive until
                // the main thread runs it.
                runOnMainThread([pending = pending, text = "Command " + action + " was not answered"] {
                    sendAnswer(*pending, text, nullptr);
                });
            }
        }
        std::shared_ptr<PendingReply> pending;
        std::string action;
    };

    // The checks run in a fixed order: the page's origin, then the message's shape, then whether a
    // port is set. Each failure answers at once, and every path returns TRUE, claiming the
    // message.
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
        auto* bridge = static_cast<ViewBridge*>(data);
        // The generation is captured on arrival. If an answer finishes after pageLoadStarted, it
        // no longer equals generation_ and cannot mark the new document ready.
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), bridge->generation_, false);
        // This checks the view's current URI, not anything carried in the message.
        if (!isAppPage(webkit_web_view_get_uri(bridge->view_))) {
            sendAnswer(*pending, "Calls are accepted from the application's own page only", nullptr);
            return TRUE;
        }
        std::optional<app::ViewMessage> message;
        // A null JSON text leaves message empty, so the call gets the shape error below.
        if (gchar* text = jsc_value_to_json(value, 0)) {
            message = app::readViewMessage(text);
            g_free(text);
        }
        if (!message) {
            sendAnswer(*pending, "A view call needs an action name and JSON arguments", nullptr);
            return TRUE;
        }
        const std::string action = std::move(message->action);
        nlohmann::json args = std::move(message->args);
        // Until setViewPort runs, every action is answered "not found" here.
        if (bridge->port_ == nullptr) {
            sendAnswer(*pending, "Command " + action + " not found", nullptr);
            return TRUE;
        }
        pending->isReady = action == "ready";
        // The port may answer from the interface loop's thread; the page is answered on ours,
        // exactly once, also when the port drops the reply without calling it.
        auto unanswered = std::make_shared<UnansweredGuard>(pending, action);
        // The first call wins through the exchange; later calls and the guard's destructor do
        // nothing.
        app::ViewPort::Reply answer = [bridge, pending, unanswered](std::optional<std::string> error,
                                                                    nlohmann::json result) {
            if (pending->answered.exchange(true)) {
                return;
            }
            // Sends the answer first, then, for this document's "ready" only, marks the bridge
            // ready and delivers every held patch in publish order.
            runOnMainThread([bridge, pending, error = std::move(error), result = std::move(result)] {
                sendAnswer(*pending, error, result);
                if (pending->isReady && pending->generation == bridge->generation_) {
                    bridge->ready_ = true;
                    // Moving the patches out before delivering leaves held_ empty; the clear makes
                    // the moved-from vector's state certain.
                    std::vector<nlohmann::json> held = std::move(bridge->held_);
                    bridge->held_.clear();
                    for (const auto& patch : held) {
                        bridge->deliver(patch);
                    }
                }
            });
        };
        // The port may call answer at once or later, possibly from another thread; the reply stays
        // alive through the callback's captures.
        bridge->port_->call(action, std::move(args), std::move(answer));
        return TRUE;
    }
};

// The script is injected only into the top frame of pages matching the allow pattern, and the
// handler is registered under HANDLER_NAME.
ViewBridge::ViewBridge(WebKitWebView* view) : view_(view) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const gchar* allow[] = {"quorvant://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager keeps the script, so the reference taken at creation is dropped here.
    webkit_user_script_unref(script);
    g_signal_connect(manager, "script-message-with-reply-received::quorvant", G_CALLBACK(&Internal::onMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, nullptr);
}

const char* ViewBridge::script() { return BRIDGE_SCRIPT; }

// Held patches keep their order: A and B published before "ready" are delivered A, then B, right
// after its answer.
void ViewBridge::publish(nlohmann::json patch) {
    if (!ready_) {
        held_.push_back(std::move(patch));
        return;
    }
    deliver(patch);
}

// The increment invalidates any "ready" answer still pending from the old document.
void ViewBridge::pageLoadStarted() {
    ++generation_;
    ready_ = false;
    // The new document asks for the whole state, which contains everything held so far.
    held_.clear();
}

// The evaluation is fire-and-forget, with no callback. On the page, patches arriving before its
// own "ready" handlers have run queue in the script's waiting list.
void ViewBridge::deliver(const nlohmann::json& patch) {
    // ASCII-only JSON is also a valid script literal.
    const std::string script =
        "window.__quorvantState(" + patch.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorvant::host
