#include "platform/os_error.hpp"

#include <cstring>

namespace quorvant::platform {

std::string osErrorText(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

OsError::OsError(int code) : std::runtime_error(osErrorText(code)), code_(code) {}

}  // namespace quorvant::platform
