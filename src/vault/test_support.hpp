/*
 * Gives each test its own vault: a unique /tmp directory with a not-yet-created data folder
 * inside, an in-memory credential store, and removal of the whole tree on destruction.
 */
#pragma once
// A vault over a throwaway data directory and an in-memory sealing key.

#include "platform/credential_store.hpp"
#include "src/vault/vault.hpp"

#include <filesystem>
#include <memory>

namespace quorvant::vault::testing {

struct TempVault {
    TempVault() {
        char pattern[] = "/tmp/qv-vault-XXXXXX";
        root = ::mkdtemp(pattern);
        dataDir = root / "share" / "com.quorvant.desktop";
    }
    ~TempVault() { std::filesystem::remove_all(root); }
    TempVault(const TempVault&) = delete;
    TempVault& operator=(const TempVault&) = delete;

    Application app() {
        // dataDir is copied on each call, so reassigning it first redirects the commands.
        return Application{[dir = dataDir] { return dir; }, store.get()};
    }
    std::filesystem::path file() const { return dataDir / VAULT_FILE_NAME; }

    std::filesystem::path root;
    std::filesystem::path dataDir;
    std::unique_ptr<platform::CredentialStore> store = platform::makeMemoryStore();
};

}  // namespace quorvant::vault::testing
