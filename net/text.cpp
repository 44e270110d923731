#include "net/text.hpp"

namespace quorvant::net {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at text[i], 0 when there is none (RFC 3629 table).
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char b = at(0);
    if (b < 0x80) return 1;
    std::size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;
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
        return 0;
    }
    if (i + len > text.size()) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((at(k) & 0xC0) != 0x80) return 0;
    }
    return len;
}

std::string sanitise(std::string_view text, std::size_t maxChars, bool& cut) {
    std::string out;
    out.reserve(text.size() < 4096 ? text.size() : 4096);
    std::size_t chars = 0;
    cut = false;
    for (std::size_t i = 0; i < text.size(); ++chars) {
        if (chars == maxChars) {
            cut = true;
            break;
        }
        std::size_t len = sequenceLength(text, i);
        if (len == 0) {
            out += REPLACEMENT;
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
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
