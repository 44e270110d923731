#pragma once
/// The key that seals this user's files, kept by a credential store.
/// Reading never creates or replaces the key: only sealing on a computer whose store holds
/// no entry at all creates one (32 random bytes).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvant::platform {

/// 32 key bytes, wiped when destroyed. Move-only.
class SealingKey {
public:
    static constexpr std::size_t SIZE = 32;
    SealingKey();
    ~SealingKey();
    SealingKey(SealingKey&& other) noexcept;
    SealingKey& operator=(SealingKey&& other) noexcept;
    SealingKey(const SealingKey&) = delete;
    SealingKey& operator=(const SealingKey&) = delete;

    /// A fresh key from the system's secure random source.
    static SealingKey random();

    unsigned char* data() noexcept { return bytes_.data(); }
    const unsigned char* data() const noexcept { return bytes_.data(); }

private:
    std::array<unsigned char, SIZE> bytes_{};
};

/// A store failure; what() is a text for the user, never key material.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An entry exists but stays locked (the user dismissed or refused the unlock prompt).
/// Nothing may be created in its place: the files are sealed under the locked key.
class CredentialStoreLocked : public CredentialStoreError {
public:
    CredentialStoreLocked() : CredentialStoreError("the credential store is locked") {}
};

/// Where the sealing key lives.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// The stored key, or nothing when the store holds no entry for it at all. Never creates
    /// or replaces an entry. Throws CredentialStoreLocked or CredentialStoreError.
    virtual std::optional<SealingKey> existingKey() = 0;
    /// The key to seal new content with: the stored one, or a new random key kept in the store
    /// when (and only when) the store holds no entry at all. Throws like existingKey(), or
    /// CredentialStoreError when a new key cannot be kept.
    virtual SealingKey keyForSealing() = 0;
};

/// The user's Secret Service (gnome-keyring, KWallet) through libsecret, one entry
/// per application identifier. A locked entry is offered for unlocking (the service may
/// prompt); one that stays locked fails with CredentialStoreLocked. Other failures read
/// "Credential store unavailable: …", "Credential store refused the new sealing key: …" or
/// "Credential store entry … is damaged".
std::unique_ptr<CredentialStore> makeSecretServiceStore(std::string application);

/// A process-local store holding one random key: for tests and tools.
std::unique_ptr<CredentialStore> makeMemoryStore();

}  // namespace quorvant::platform
