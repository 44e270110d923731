#include "platform/data_dir.hpp"

#include "platform/os_error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quorvant::platform {

namespace {

bool isSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::filesystem::path appDataDir(const char* xdgDataHome, const char* home) {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and must be ignored.
    if (isSet(xdgDataHome) && xdgDataHome[0] == '/') {
        return std::filesystem::path(xdgDataHome) / APP_IDENTIFIER;
    }
    if (isSet(home) && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
    }
    throw std::runtime_error("unknown path");
}

std::filesystem::path appDataDir() {
    return appDataDir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

bool pathExists(const std::filesystem::path& path) noexcept {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void createDirectories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        throw OsError(error.value());
    }
    // create_directories reports success when an existing entry is not a directory.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw OsError(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw OsError(ENOTDIR);
    }
}

}  // namespace quorvant::platform
