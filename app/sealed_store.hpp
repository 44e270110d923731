#pragma once
/// The key-value storage kept across restarts: one file in the data directory holding every
/// key, sealed like the vault and replaced atomically on each write. A file written in the
/// clear by an older version is read as it is and sealed at the next write.

#include "app/key_value_store.hpp"
#include "platform/credential_store.hpp"

#include <filesystem>
#include <optional>

namespace quorvant::app {

class SealedFileStore final : public KeyValueStore {
public:
    /// The store file inside dataDir; dataDir is created on the first write.
    SealedFileStore(std::filesystem::path dataDir, platform::CredentialStore& credentials);

    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    /// Removes the file itself, so nothing of any wallet is left behind.
    void clear() override;

    static constexpr const char* FILE_NAME = "local_store.sealed";

private:
    const std::map<std::string, std::string>& load();
    void write(std::map<std::string, std::string> next);

    std::filesystem::path dir_;
    std::filesystem::path path_;
    platform::CredentialStore& credentials_;
    std::optional<std::map<std::string, std::string>> cache_;
};

}  // namespace quorvant::app
