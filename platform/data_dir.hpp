#pragma once
/// Where this user's application data lives: $XDG_DATA_HOME (when absolute) or
/// $HOME/.local/share, joined with the application identifier.

#include <filesystem>

namespace quorvant::platform {

inline constexpr const char* APP_IDENTIFIER = "com.quorvant.desktop";

/// The data directory from this process's environment. Does not create it.
/// Throws std::runtime_error("unknown path") when no home can be found.
std::filesystem::path appDataDir();

/// The same rule over given values (null or empty means unset), for callers that
/// resolve the environment themselves.
std::filesystem::path appDataDir(const char* xdgDataHome, const char* home);

/// True when the file system reports an entry at path (symbolic links followed), false when
/// it reports none (ENOENT, also for a dangling link). Any other failure (EIO, EACCES, ELOOP,
/// ENOTDIR, ENOMEM) throws OsError: an entry that cannot be looked at is not an absent one.
bool pathExists(const std::filesystem::path& path);

/// Makes path an owner-only folder: created with mode 0700 when missing (missing parents
/// with the usual 0777 before the file-creation mask), tightened to 0700 when it grants
/// anything to group or others. Throws OsError on failure (ENOTDIR when path is not a folder).
void ensurePrivateDirectory(const std::filesystem::path& path);

}  // namespace quorvant::platform
