/*
 * Opens the lock file without following a symbolic link and blocks in flock until the exclusive
 * lock is held, retrying whenever a signal interrupts the wait.
 */
#include "platform/file_lock.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quorvant::platform {

FileLock::FileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0) {
        throw OsError(errno);
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // errno is saved first because close may overwrite it.
            const int code = errno;
            ::close(fd_);
            throw OsError(code);
        }
    }
}

FileLock::~FileLock() {
    // Closing the only descriptor releases the lock.
    ::close(fd_);
}

}  // namespace quorvant::platform
