#pragma once
/// Keeps the keys this process holds out of core files and away from other processes of the
/// same user: no core dumps (RLIMIT_CORE 0) and not dumpable, so debuggers and /proc readers
/// without CAP_SYS_PTRACE cannot attach or read its memory.

#include <optional>
#include <string>

namespace quorvant::desktop {

/// Applies both settings to this process. Returns nothing on success, else what failed (the
/// program runs on, and the caller logs it).
std::optional<std::string> hardenProcess();

}  // namespace quorvant::desktop
