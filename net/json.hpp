#pragma once
/// JSON on the wire: objects keep the order their keys were written in, and bodies are
/// written compactly (no spaces, no new lines). Text from outside is parsed only up to
/// JSON_MAX_DEPTH levels of nesting: copying, comparing and writing a value recurse once per
/// level, so a deeper document is refused as malformed before it becomes a value.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant::net {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t JSON_MAX_DEPTH = 64;

/// Compact text of a value. Bytes that are not UTF-8 are written as U+FFFD, so it never throws
/// for a value built from outside text.
inline std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// False when arrays and objects nest deeper than maxDepth. One pass over the text, strings
/// skipped; anything else that is wrong is left to the parser to report.
inline bool nestingWithin(std::string_view text, std::size_t maxDepth = JSON_MAX_DEPTH) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

/// Parses text; throws nlohmann::json::parse_error, whose what() is the parser's message (also
/// for a document nested too deep).
template <typename J = Json>
J parseJsonAs(std::string_view text) {
    if (!nestingWithin(text)) {
        throw J::parse_error::create(101, 0, "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels",
                                     nullptr);
    }
    try {
        return J::parse(text);
    } catch (const typename J::out_of_range& e) {
        // A number too large for a double ("1e400") is a malformed answer like any other.
        throw J::parse_error::create(101, 0, e.what(), nullptr);
    }
}

/// Parses text, or nothing when it is not JSON or nests too deep.
template <typename J = Json>
std::optional<J> tryParseJsonAs(std::string_view text) {
    if (!nestingWithin(text)) return std::nullopt;
    auto value = J::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

inline Json parseJson(std::string_view text) { return parseJsonAs<Json>(text); }
inline std::optional<Json> tryParseJson(std::string_view text) { return tryParseJsonAs<Json>(text); }

}  // namespace quorvant::net
