#pragma once
/// JSON on the wire: objects keep the order their keys were written in, and bodies are
/// written compactly (no spaces, no new lines).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvant::net {

using Json = nlohmann::ordered_json;

/// Compact text of a value. Throws nlohmann's error on text that is not valid UTF-8.
inline std::string dumpCompact(const Json& value) { return value.dump(); }

/// Parses text; throws nlohmann::json::parse_error, whose what() is the parser's message.
inline Json parseJson(std::string_view text) { return Json::parse(text); }

/// Parses text, or nothing when it is not JSON.
inline std::optional<Json> tryParseJson(std::string_view text) {
    auto value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace quorvant::net
