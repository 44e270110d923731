#include "src/main/hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace quorvant::desktop {

std::optional<std::string> hardenProcess() {
    std::string failed;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        failed = std::string("core-dump limit: ") + std::strerror(errno);
    }
    // Also stops /proc/<pid>/mem and ptrace for the user's other processes. The web engine's
    // own processes are separate programs and keep their own setting.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        failed += (failed.empty() ? "" : "; ") + std::string("not-dumpable flag: ") + std::strerror(errno);
    }
    if (failed.empty()) return std::nullopt;
    return failed;
}

}  // namespace quorvant::desktop
