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

bool pathExists(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    throw OsError(errno);
}

void ensurePrivateDirectory(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            throw OsError(errno);
        }
        if (path.has_parent_path() && path.parent_path() != path) {
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
            if (error) {
                throw OsError(error.value());
            }
        }
        // Another copy of the program may create it at the same moment.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            throw OsError(errno);
        }
        if (::stat(path.c_str(), &info) != 0) {
            throw OsError(errno);
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        throw OsError(ENOTDIR);
    }
    // Keys and the wallet's records live here: nobody else may list or enter it.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        throw OsError(errno);
    }
}

}  // namespace quorvant::platform
