#pragma once
// What every fuzz target asserts beyond "does not crash": texts meant for people are valid
// UTF-8 and short. A broken promise aborts, so libFuzzer keeps the input.

#include "net/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvant::fuzz {

inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

/// An error or notice text: valid UTF-8 and at most maxBytes long.
inline void requireText(std::string_view text, std::size_t maxBytes, const char* what) {
    require(net::validUtf8(text) == text, what);
    require(text.size() <= maxBytes, what);
}

}  // namespace quorvant::fuzz
