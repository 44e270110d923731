#pragma once
/// The device-key vault: one file, "shard_a.vault", in the data directory, sealed under the
/// credential store's key (plain files are still read). Each operation throws VaultError
/// whose what() is the text the page receives, e.g. "Failed to read keystore file: …".

#include "platform/credential_store.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant::vault {

inline constexpr const char* VAULT_FILE_NAME = "shard_a.vault";
/// Saves and removals of two running copies take turns on this lock file beside the vault.
inline constexpr const char* VAULT_LOCK_FILE_NAME = "shard_a.vault.lock";
/// A save over a stored key first copies the vault, still sealed, into a new folder
/// "backup-<UTC time, e.g. 20261215T120000Z>" (a "-2" … suffix within one second) beside it.
inline constexpr const char* BACKUP_FOLDER_PREFIX = "backup-";

/// The running application as the commands see it.
struct Application {
    /// The data directory; throws std::runtime_error with the resolver's text ("unknown path").
    std::function<std::filesystem::path()> resolveDataDir;
    platform::CredentialStore* credentials;
    /// Files of the data directory copied into each backup along with the vault.
    std::vector<std::string> companionFiles = {};
};

/// The application of this process: the user's data directory and Secret Service.
Application desktopApplication();

class VaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The vault file's path; creates the data directory (with parents) when missing, owner-only
/// (0700), and tightens it to 0700 when it is looser.
std::filesystem::path get_storage_path(const Application& app);

bool has_shard_a(const Application& app);
/// The stored key with Unicode white space trimmed at both ends; nothing when there is no
/// file or only white space.
std::optional<std::string> load_shard_a(const Application& app);
/// Replaces the file (atomically, 0600) with the sealed key text, unchanged. A file that may
/// hold a key is first backed up (see BACKUP_FOLDER_PREFIX); if that fails nothing is written.
void save_shard_a(const Application& app, const std::string& key);
/// True when a file was removed (and the removal flushed to the disk). Backups stay.
bool delete_shard_a(const Application& app);

/// text without Unicode White_Space code points at either end. text must be valid UTF-8.
std::string_view trimWhiteSpace(std::string_view text);

/// True when text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace quorvant::vault
