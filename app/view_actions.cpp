// The page's side of the controller: the actions it may call by name and the fields it may set.

#include "app/controller_impl.hpp"
#include "net/text.hpp"

#include <asio/post.hpp>

#include <functional>
#include <map>

namespace quorvant::app {
namespace {

using Args = nlohmann::json;

// No value when the argument is missing or not a string; an empty string is accepted.
std::optional<std::string> textArg(const Args& args, const char* name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string badArguments(const std::string& action) { return "Invalid arguments for " + action; }

// False for any non-string value; otherwise an exact, case-sensitive match.
bool isOneOf(const nlohmann::json& value, std::initializer_list<const char*> options) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (const char* option : options) {
        if (text == option) return true;
    }
    return false;
}

}  // namespace

// Checks in order: "ready" gets the published state, then an unknown action, arguments that are
// not an object, and a stopped interface are refused, and only then does the handler run. A
// handler returns error text or nothing. Nothing is answered as success with a null result; for
// handlers that only launch a coroutine, that success means started, not finished.
void Controller::Impl::dispatch(const std::string& action, const nlohmann::json& args, const Reply& reply) {
    using Handler = std::function<std::optional<std::string>(Impl&, const Args&)>;
    // Built on the first call and shared afterwards. The handlers capture nothing and receive the
    // Impl as a parameter.
    static const std::map<std::string, Handler> handlers = {
        {"createAccount", [](Impl& c, const Args&) { return c.startCreateAccount(); }},
        {"resetWallet", [](Impl& c, const Args&) { c.launch(c.resetWallet(), "resetWallet"); return std::nullopt; }},
        {"submitRecovery", [](Impl& c, const Args&) { return c.startSubmitRecovery(); }},
        {"startTotpPairing",
         [](Impl& c, const Args&) { c.launch(c.startTotpPairing(), "startTotpPairing"); return std::nullopt; }},
        // Answered by dispatch once its flow has ended (below).
        {"confirmTotpPairing", [](Impl&, const Args&) { return std::nullopt; }},
        {"openSendDialog", [](Impl& c, const Args&) { c.openSendDialog(); return std::nullopt; }},
        {"previewTransfer", [](Impl& c, const Args&) { c.previewTransfer(); return std::nullopt; }},
        {"simulateTransfer",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto recipient = textArg(a, "recipient");
             auto amount = textArg(a, "amount");
             auto asset = textArg(a, "asset");
             // All three must be strings; their content is checked only by simulateTransfer.
             if (!recipient || !amount || !asset) return badArguments("simulateTransfer");
             c.launch(c.simulateTransfer(*recipient, *amount, *asset), "simulateTransfer");
             return std::nullopt;
         }},
        {"confirmTransfer", [](Impl& c, const Args&) { return c.startConfirmTransfer(); }},
        {"refreshBalances",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto address = textArg(a, "address");
             if (!address) return badArguments("refreshBalances");
             c.refreshBalances(*address);
             return std::nullopt;
         }},
        {"refreshGasPrice", [](Impl& c, const Args&) { c.refreshGasPrice(); return std::nullopt; }},
        {"refreshEthPrice",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto force = a.find("force");
             // Missing, null and boolean values are accepted; null and missing both mean false.
             if (force != a.end() && !force->is_boolean() && !force->is_null()) return badArguments("refreshEthPrice");
             c.refreshEthPrice(force != a.end() && force->is_boolean() && force->get<bool>());
             return std::nullopt;
         }},
        {"notify",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto type = a.find("type");
             auto title = textArg(a, "title");
             auto message = textArg(a, "message");
             // The type must be one of the three names, and title and message must be strings.
             if (type == a.end() || !isOneOf(*type, {"success", "error", "info"}) || !title || !message)
                 return badArguments("notify");
             c.notify(type->get<std::string>(), *title, *message);
             return std::nullopt;
         }},
        {"dismissToast",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto id = textArg(a, "id");
             if (!id) return badArguments("dismissToast");
             c.dismissToast(*id);
             return std::nullopt;
         }},
        {"copyToClipboard",
         [](Impl& c, const Args& a) -> std::optional<std::string> {
             auto text = textArg(a, "text");
             auto label = textArg(a, "label");
             if (!text || !label) return badArguments("copyToClipboard");
             c.copyToClipboard(*text, *label);
             return std::nullopt;
         }},
        {"set", [](Impl& c, const Args& a) { return c.applySet(a); }},
    };

    // Answered before the stopped check, so the page can still fetch the state after stop.
    if (action == "ready") {
        reply(std::nullopt, nlohmann::json(published()));
        return;
    }
    auto handler = handlers.find(action);
    if (handler == handlers.end()) {
        reply("Command " + action + " not found", nullptr);
        return;
    }
    // Even actions that take no arguments need an object, so a missing argument list is refused.
    if (!args.is_object()) {
        reply(badArguments(action), nullptr);
        return;
    }
    if (stopped) {
        reply("The interface has stopped", nullptr);
        return;
    }
    // Its map entry exists only so the lookup above passes. The flow receives the reply and
    // answers when it ends, unless it refuses at once.
    if (action == "confirmTotpPairing") {
        if (auto refused = startConfirmTotpPairing(reply)) reply(*refused, nullptr);
        return;
    }
    auto error = handler->second(*this, args);
    if (error) {
        reply(*error, nullptr);
    } else {
        reply(std::nullopt, nullptr);
    }
}

// The fields the views own, and nothing else: the wallet, its keys, the busy flags and the
// flows' results are the controller's alone.
std::optional<std::string> Controller::Impl::applySet(const nlohmann::json& args) {
    // The field name must be a string. A missing value is treated as null, which only the nullable
    // fields accept.
    auto fieldIt = args.find("field");
    if (fieldIt == args.end() || !fieldIt->is_string()) return badArguments("set");
    const std::string field = fieldIt->get<std::string>();
    auto valueIt = args.find("value");
    const nlohmann::json value = valueIt == args.end() ? nlohmann::json(nullptr) : *valueIt;
    const std::string invalid = "Invalid value for " + field;

    using Setter = std::function<bool(Impl&, const nlohmann::json&)>;
    // The four factories turn a pointer to an AppState member into a setter. Each setter checks
    // the JSON type, writes through mut(), and reports false on a wrong type.
    auto flag = [](bool AppState::*member) -> Setter {
        return [member](Impl& c, const nlohmann::json& v) {
            if (!v.is_boolean()) return false;
            c.mut().*member = v.get<bool>();
            return true;
        };
    };
    auto text = [](std::string AppState::*member) -> Setter {
        return [member](Impl& c, const nlohmann::json& v) {
            if (!v.is_string()) return false;
            c.mut().*member = v.get<std::string>();
            return true;
        };
    };
    auto choice = [](std::string AppState::*member, std::initializer_list<const char*> options) -> Setter {
        // Options are copied into a vector because an initializer_list's array ends with the full
        // expression that created it, while the setter lives on in the static map.
        std::vector<std::string> allowed(options.begin(), options.end());
        return [member, allowed](Impl& c, const nlohmann::json& v) {
            if (!v.is_string()) return false;
            const auto& s = v.get_ref<const std::string&>();
            if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) return false;
            c.mut().*member = s;
            return true;
        };
    };
    // The page may only clear these two fields, never write a value into them.
    auto onlyNull = [](std::optional<std::string> AppState::*member) -> Setter {
        return [member](Impl& c, const nlohmann::json& v) {
            if (!v.is_null()) return false;
            c.mut().*member = std::nullopt;
            return true;
        };
    };

    // Built once, on the first set. Each setter holds only member pointers and copied options, so
    // it depends on nothing from the call that built the map.
    static const std::map<std::string, Setter> setters = {
        {"activeView", choice(&AppState::activeView, {"wallet", "tokens", "shards", "recovery"})},
        {"isSendOpen", flag(&AppState::isSendOpen)},
        {"isReceiveOpen",
         [](Impl& c, const nlohmann::json& v) {
             if (!v.is_boolean()) return false;
             // An address the chain says is not this wallet's is never offered for deposits.
             if (v.get<bool>() && c.st.ownerCheck == "failed") {
                 c.notifyNotOwner();
                 return true;
             }
             c.mut().isReceiveOpen = v.get<bool>();
             // Opening draws the QR and starts an owner check; closing does neither.
             if (c.st.isReceiveOpen) {
                 c.drawReceiveQr();
                 c.checkOwners();
             }
             return true;
         }},
        {"isBackupOpen", flag(&AppState::isBackupOpen)},
        {"isRecoverOpen", flag(&AppState::isRecoverOpen)},
        {"revealBackupKey", flag(&AppState::revealBackupKey)},
        {"showBackupHelp", flag(&AppState::showBackupHelp)},
        {"revealShardCKey", flag(&AppState::revealShardCKey)},
        {"openFaqIndex",
         [](Impl& c, const nlohmann::json& v) {
             if (v.is_null()) {
                 c.mut().openFaqIndex = std::nullopt;
                 return true;
             }
             // Only indices 0 and 1 are accepted, and the type is checked before get<int> is
             // called.
             if (!v.is_number_integer() || (v.get<int>() != 0 && v.get<int>() != 1)) return false;
             c.mut().openFaqIndex = v.get<int>();
             return true;
         }},
        {"sendAssetChoice", choice(&AppState::sendAssetChoice, {"USDG", "ETH"})},
        {"sendRecipient", text(&AppState::sendRecipient)},
        {"sendAmount", text(&AppState::sendAmount)},
        {"sendStep", choice(&AppState::sendStep, {"form", "preview"})},
        {"recoverAddress", text(&AppState::recoverAddress)},
        {"recoverShardCKey", text(&AppState::recoverShardCKey)},
        {"recoverCode", text(&AppState::recoverCode)},
        {"pairingCode", text(&AppState::pairingCode)},
        {"totpSecret", onlyNull(&AppState::totpSecret)},
        {"totpQr", onlyNull(&AppState::totpQr)},
    };

    auto setter = setters.find(field);
    // Any field not in the map, including those the controller owns, is refused by name.
    if (setter == setters.end()) return "Field " + field + " cannot be set";
    if (!setter->second(*this, value)) return invalid;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The public face

Controller::Controller(HostPort& host, Settings settings) : impl_(std::make_unique<Impl>(host, std::move(settings), nullptr)) {}

// Hands the caller's loop to Impl; the constructor above passes nullptr instead.
Controller::Controller(HostPort& host, Settings settings, asio::io_context& loop)
    : impl_(std::make_unique<Impl>(host, std::move(settings), &loop)) {}

Controller::~Controller() = default;

void Controller::start() { impl_->start(); }

void Controller::stop() { impl_->stop(); }

void Controller::call(std::string action, nlohmann::json args, Reply reply) {
    Impl* impl = impl_.get();
    // The action runs on the Impl's io context rather than in the caller, so both the action and
    // its reply happen on the loop. Action, args and reply are moved into the posted task.
    asio::post(impl->io, [impl, action = std::move(action), args = std::move(args), reply = std::move(reply)] {
        // An action that throws is refused with the text; the interface goes on.
        try {
            impl->dispatch(action, args, reply);
        } catch (const std::exception& e) {
            // Only std::exception is caught here. The action text is quoted with a limit of 100
            // before logging, and the reply text is passed through validUtf8.
            impl->logError("View action " + net::quotePeer(action, 100) + " failed:", e.what());
            reply(net::validUtf8(e.what()), nullptr);
        }
    });
}

// A reference into the Impl's state, which the loop changes as actions run.
const AppState& Controller::state() const { return impl_->st; }

asio::io_context& Controller::loop() { return impl_->io; }

}  // namespace quorvant::app
