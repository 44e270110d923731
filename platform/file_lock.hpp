#pragma once
/// An exclusive lock shared by every copy of the program: flock on a lock file, held for the
/// object's life. Another copy asking for the same lock waits until it is released; the
/// kernel releases it when its holder dies, so a killed copy never leaves it held.

#include <filesystem>

namespace quorvant::platform {

class FileLock {
public:
    /// Opens (creating it 0600 when missing) and locks lockFile. Throws OsError.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace quorvant::platform
