#pragma once
/// The key-value storage kept across restarts: one file in the data directory holding every
/// key, sealed like the vault and replaced atomically on each write. A file written in the
/// clear by an older version is read as it is and sealed at the next write. Several running
/// copies share it safely: each write is a read-modify-write of the current file under an
/// exclusive file lock, and reads see what another copy wrote.

#include "app/key_value_store.hpp"
#include "platform/credential_store.hpp"
#include "platform/file_lock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace quorvant::app {

class SealedFileStore final : public KeyValueStore {
public:
    /// The store file inside dataDir; dataDir is created (0700) on the first write.
    SealedFileStore(std::filesystem::path dataDir, platform::CredentialStore& credentials);

    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    /// Removes the file itself, so nothing of any wallet is left behind.
    void clear() override;

    static constexpr const char* FILE_NAME = "local_store.sealed";
    static constexpr const char* LOCK_FILE_NAME = "local_store.lock";

    /// What the file system says about the file; equal stamps mean an unchanged file.
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modified = 0, changed = 0;
        bool operator==(const Stamp&) const = default;
    };

private:
    const std::map<std::string, std::string>& load(bool force);
    platform::FileLock lock();
    void modify(const std::function<bool(std::map<std::string, std::string>&)>& change);

    std::filesystem::path dir_;
    std::filesystem::path path_;
    platform::CredentialStore& credentials_;
    std::optional<std::map<std::string, std::string>> cache_;
    Stamp stamp_;
};

}  // namespace quorvant::app
