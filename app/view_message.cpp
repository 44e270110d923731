/*
 * Parses page text into a ViewMessage, giving nothing unless it is a JSON object whose action is a
 * string.
 */
#include "app/view_message.hpp"

#include "net/json.hpp"

namespace quorvant::app {

std::optional<ViewMessage> readViewMessage(std::string_view text) {
    auto message = net::tryParseJsonAs<nlohmann::json>(text);
    if (!message || !message->is_object()) return std::nullopt;
    auto action = message->find("action");
    if (action == message->end() || !action->is_string()) return std::nullopt;
    ViewMessage out;
    out.action = action->get<std::string>();
    auto args = message->find("args");
    // Absent args become an empty object; a present value of any JSON type, null included, is kept
    // as sent.
    out.args = args == message->end() ? nlohmann::json::object() : std::move(*args);
    return out;
}

}  // namespace quorvant::app
