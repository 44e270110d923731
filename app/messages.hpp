#pragma once
/// The small texts the controller shows: user messages for errors, relative times,
/// shortened addresses, and the reading of typed or stored numbers.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorvant::app {

/// The user message for an error text, always valid UTF-8 (bytes that are not become U+FFFD).
/// An empty text gives "An unexpected error occurred.".
std::string friendlyError(std::string_view text);

/// The user message for a caught exception: its what(), or, when that is empty, its type
/// spelled as text. No exception gives "An unexpected error occurred.".
std::string friendlyError(const std::exception_ptr& error);

/// The plain message text of an error as valid UTF-8 (empty when there is none).
std::string errorText(const std::exception_ptr& error);

/// "Just now", "N min ago", "N hour(s) ago" or "N day(s) ago" for a time t, seen at now.
std::string timeAgo(std::int64_t t, std::int64_t now);

/// The first 6 and last 4 characters joined by "..."; texts under 10 characters unchanged.
std::string shortAddress(std::string_view text);

/// Length of a UTF-8 text counted in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace quorvant::app
