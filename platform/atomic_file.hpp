#pragma once
/// Whole-file reads and crash-safe replacement: a reader sees the old content or the
/// new content, never an empty or partial file.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvant::platform {

/// A failed replacement. stage tells whether the file could not be opened or created
/// (nothing changed) or the new content could not be written in full (old content kept).
class AtomicWriteError : public std::runtime_error {
public:
    enum class Stage { Open, Write };
    AtomicWriteError(Stage stage, const std::string& text) : std::runtime_error(text), stage_(stage) {}
    Stage stage() const noexcept { return stage_; }

private:
    Stage stage_;
};

/// The whole content of a file. Throws OsError (a directory gives "Is a directory (os error 21)").
std::string readWholeFile(const std::filesystem::path& path);

/// Replaces path with bytes: a 0600 temporary file in the same folder, written, flushed,
/// renamed over path, and the folder flushed. Temporaries of earlier writers that were killed
/// mid-write are then removed. An existing path that cannot be opened for
/// writing (a directory, no permission) fails at the Open stage and is left alone. Once the
/// rename has happened the replacement has succeeded: a failed folder flush is only logged.
void atomicReplace(const std::filesystem::path& path, std::string_view bytes);

/// Flushes a folder's entries (a rename, an unlink) to the disk. A failure is logged to
/// standard error and answered false.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace quorvant::platform
