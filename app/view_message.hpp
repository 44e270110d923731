#pragma once
/// One call from the page as the view bridge receives it: JSON text {action, args}.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::app {

struct ViewMessage {
    std::string action;
    /// An empty object when the call carries none.
    nlohmann::json args;
};

/// The call, or nothing when the text is not a JSON object with a text `action`, or nests
/// deeper than the JSON limit of the wire.
std::optional<ViewMessage> readViewMessage(std::string_view text);

}  // namespace quorvant::app
