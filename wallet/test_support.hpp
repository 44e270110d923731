#pragma once
/// Helpers shared by the wallet tests.

#include <exception>
#include <string>

namespace quorvant::wallet::testutil {

/// The what() of the exception f throws, or "no error" when it throws none.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace quorvant::wallet::testutil
