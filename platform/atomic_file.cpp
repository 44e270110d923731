#include "platform/atomic_file.hpp"

#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

namespace quorvant::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

AtomicWriteError failure(AtomicWriteError::Stage stage, int code) {
    return AtomicWriteError(stage, osErrorText(code));
}

/// ".name.<pid>." : the start of every temporary this process makes for name.
std::string temporaryPrefix(const std::filesystem::path& path, pid_t pid) {
    return "." + path.filename().string() + "." + std::to_string(pid) + ".";
}

/// Removes temporaries for path left by writers that were killed mid-write (their process is
/// gone). Those of running processes, this one included, may still become the file.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::string start = "." + path.filename().string() + ".";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(start, 0) != 0) continue;
        const std::string rest = name.substr(start.size());
        const auto dot = rest.find('.');
        if (dot == std::string::npos || dot == 0 || rest.size() - dot - 1 != 6) continue;
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end != rest.c_str() + dot || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(entry.path().c_str());
    }
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw OsError(errno);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw OsError(errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

void atomicReplace(const std::filesystem::path& path, std::string_view bytes) {
    using Stage = AtomicWriteError::Stage;
    bool exists = false;
    try {
        exists = pathExists(path);
    } catch (const OsError& e) {
        throw failure(Stage::Open, e.code());
    }
    if (exists) {
        // Fail the way opening the file itself would (a directory, a read-only file)
        // before anything is written.
        Fd probe(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (probe.get() < 0) {
            throw failure(Stage::Open, errno);
        }
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temp = (folder / (temporaryPrefix(path, ::getpid()) + "XXXXXX")).string();
    // mkostemp creates the file with permission bits 0600.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw failure(Stage::Open, errno);
    }
    auto fail = [&](int code) {
        ::unlink(temp.c_str());
        return failure(Stage::Write, code);
    };
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        throw fail(errno);
    }
    if (::close(fd.release()) != 0) {
        throw fail(errno);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        throw fail(errno);
    }
    // The new content is in place: from here on the save has happened, whatever the folder's
    // flush says (the rename reaches the disk with the next flush that does succeed).
    syncFolder(folder);
    removeAbandonedTemporaries(folder, path);
}

bool syncFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) == 0) {
        return true;
    }
    std::cerr << "warning Folder flush failed: " << osErrorText(errno) << std::endl;
    return false;
}

}  // namespace quorvant::platform
