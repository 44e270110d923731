/*
 * Turns arbitrary bytes into valid UTF-8 by walking them one sequence at a time. sequenceAt
 * classifies the bytes at a position; sanitise copies complete sequences and writes one
 * replacement per ill-formed part, optionally stopping after a number of characters. validUtf8
 * runs it without a limit, and quotePeer runs it with one and appends the ellipsis when it stopped
 * early.
 */
#include "net/text.hpp"

namespace quorvant::net {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The well-formed sequence at text[i] (RFC 3629 table): `length` bytes when `complete`, else
// the maximal ill-formed part to replace with one U+FFFD, as browsers decode (never 0 bytes).
struct Sequence {
    std::size_t length;
    bool complete;
};

Sequence sequenceAt(std::string_view text, std::size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return {1, true};
    std::size_t len = 0;
    // Only the second byte has a lead-specific range: E0 and F0 raise the floor to exclude
    // overlong forms, ED lowers the ceiling to exclude surrogates, and F4 lowers it to stay within
    // U+10FFFF; later bytes need only match 10xxxxxx.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    // Example: bytes E2 82 followed by z take two bytes, then stop at z, giving {2, false}; both
    // bytes become one replacement and z is read next.
    while (taken < len && i + taken < text.size()) {
        auto c = static_cast<unsigned char>(text[i + taken]);
        if (taken == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) break;
        ++taken;
    }
    return {taken, taken == len};
}

std::string sanitise(std::string_view text, std::size_t maxChars, bool& cut) {
    std::string out;
    out.reserve(text.size() < 4096 ? text.size() : 4096);
    std::size_t chars = 0;
    cut = false;
    // chars counts emitted characters, a replacement counting as one; with maxChars npos the limit
    // is never reached.
    for (std::size_t i = 0; i < text.size(); ++chars) {
        if (chars == maxChars) {
            cut = true;
            break;
        }
        Sequence sequence = sequenceAt(text, i);
        if (sequence.complete) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += REPLACEMENT;
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace

std::string validUtf8(std::string_view text) {
    bool cut = false;
    return sanitise(text, std::string_view::npos, cut);
}

std::string quotePeer(std::string_view text, std::size_t maxChars) {
    bool cut = false;
    std::string out = sanitise(text, maxChars, cut);
    if (cut) out += "\xE2\x80\xA6";
    return out;
}

}  // namespace quorvant::net
