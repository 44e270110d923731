#include "app/messages.hpp"

#include "net/text.hpp"

#include <cxxabi.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quorvant::app {
namespace {

constexpr const char* UNEXPECTED = "An unexpected error occurred.";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
        if (contains(text, part)) return true;
    }
    return false;
}

// Length in bytes of the UTF-8 sequence at text[i], and how many UTF-16 units it stands for.
// A malformed byte counts as one unit of one byte, as a decoder's replacement character would.
struct Step {
    std::size_t bytes;
    std::size_t units;
};

Step utf8Step(std::string_view text, std::size_t i) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t len = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return {1, 1};
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {1, 1};
    }
    return {len, len == 4 ? 2u : 1u};
}

std::string typeText(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto step = utf8Step(text, i);
        units += step.units;
        i += step.bytes;
    }
    return units;
}

std::string friendlyError(std::string_view raw) {
    if (raw.empty()) return UNEXPECTED;
    // A peer's bytes may be anything; the notice is always text.
    const std::string valid = net::validUtf8(raw);
    std::string_view text = valid;
    if (containsAny(text, {"insufficient funds", "exceeds balance", "Insufficient"}))
        return "Insufficient balance to complete this transfer.";
    if (containsAny(text, {"Load failed", "Failed to fetch", "NetworkError"}))
        return "Co-signer service is warming up. Please retry in a few seconds.";
    if (containsAny(text, {"recipient", "isAddress", "invalid address"}))
        return "Please enter a valid Robinhood Chain recipient address.";
    if (containsAny(text, {"User rejected", "cancelled"})) return "Transaction request cancelled.";
    if (containsAny(text, {"nonce", "underpriced"}))
        return "A prior transaction is processing. Please retry in a moment.";
    if (contains(text, "{") && contains(text, "}"))
        return "Network broadcast issue. Please verify recipient address and retry.";
    if (utf16Length(text) > 85) {
        // Cut after 82 UTF-16 units; a character that would straddle the cut is left out whole.
        std::size_t units = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            auto step = utf8Step(text, i);
            if (units + step.units > 82) break;
            units += step.units;
            i += step.bytes;
        }
        return std::string(text.substr(0, i)) + "...";
    }
    return std::string(text);
}

std::string errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return net::validUtf8(e.what());
    } catch (const std::string& s) {
        return net::validUtf8(s);
    } catch (const char* s) {
        return net::validUtf8(s ? s : "");
    } catch (...) {
        return {};
    }
}

std::string friendlyError(const std::exception_ptr& error) {
    if (!error) return UNEXPECTED;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string_view message = e.what();
        if (!message.empty()) return friendlyError(message);
        // An error whose message is empty is read by its text form: its type.
        return friendlyError(typeText(typeid(e)));
    } catch (const std::string& s) {
        return friendlyError(std::string_view(s));
    } catch (const char* s) {
        return friendlyError(std::string_view(s ? s : ""));
    } catch (...) {
        return UNEXPECTED;
    }
}

std::string timeAgo(std::int64_t t, std::int64_t now) {
    std::int64_t diff = now - t;
    // Whole seconds rounded down, also for a time in the future.
    std::int64_t s = diff >= 0 ? diff / 1000 : -((-diff + 999) / 1000);
    if (s < 60) return "Just now";
    std::int64_t m = s / 60;
    if (m < 60) return std::to_string(m) + " min ago";
    std::int64_t h = m / 60;
    if (h < 24) return std::to_string(h) + " hour" + (h > 1 ? "s" : "") + " ago";
    std::int64_t d = h / 24;
    return std::to_string(d) + " day" + (d > 1 ? "s" : "") + " ago";
}

std::string shortAddress(std::string_view text) {
    // Counted in UTF-16 units like the view counts characters; addresses are ASCII anyway.
    if (text.empty()) return {};
    if (utf16Length(text) < 10) return std::string(text);
    std::size_t headEnd = 0;
    for (std::size_t units = 0; headEnd < text.size() && units < 6;) {
        auto step = utf8Step(text, headEnd);
        units += step.units;
        headEnd += step.bytes;
    }
    // The last 4 units: walk from the front and keep the start of each of the last four characters.
    std::array<std::size_t, 4> starts{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto step = utf8Step(text, i);
        starts[count % 4] = i;
        ++count;
        i += step.bytes;
    }
    std::size_t tailStart = starts[count % 4];
    return std::string(text.substr(0, headEnd)) + "..." + std::string(text.substr(tailStart));
}

}  // namespace quorvant::app
