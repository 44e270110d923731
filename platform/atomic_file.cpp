#include "platform/atomic_file.hpp"

#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
    if (pathExists(path)) {
        // Fail the way opening the file itself would (a directory, a read-only file)
        // before anything is written.
        Fd probe(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (probe.get() < 0) {
            throw failure(Stage::Open, errno);
        }
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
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
    // The rename itself reaches the disk only when the folder is flushed.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        throw failure(Stage::Write, errno);
    }
}

}  // namespace quorvant::platform
