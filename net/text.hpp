#pragma once
/// Text that came from outside (a peer's body, a transport's detail, a file) made fit for the
/// state, a notice or a log line: always valid UTF-8, and a peer's words only as a short quote.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvant::net {

/// How many characters of a peer's text an error quotes.
inline constexpr std::size_t PEER_QUOTE_CHARS = 300;

/// The text with each maximal ill-formed UTF-8 part (overlong forms, surrogates and values past
/// U+10FFFF included) replaced by one U+FFFD, as browsers decode. Valid text is unchanged.
std::string validUtf8(std::string_view text);

/// validUtf8 of the text's first maxChars code points, followed by "…" when anything was cut.
std::string quotePeer(std::string_view text, std::size_t maxChars = PEER_QUOTE_CHARS);

}  // namespace quorvant::net
