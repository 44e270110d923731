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

/// True when the file system reports an entry at path (symbolic links followed).
/// Any failure of the query counts as "no entry".
bool pathExists(const std::filesystem::path& path) noexcept;

/// Creates path and its missing parents (0777 before the file-creation mask).
/// Throws OsError on failure.
void createDirectories(const std::filesystem::path& path);

}  // namespace quorvant::platform
