#pragma once
/// The key that seals this user's files, kept by a credential store.
/// The secret-service store (libsecret) creates 32 random bytes on first use.

#include <array>
#include <cstddef>
#include <memory>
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

/// Where the sealing key lives. sealingKey() creates it on first use.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    /// Throws CredentialStoreError when the key cannot be read or created.
    virtual SealingKey sealingKey() = 0;
};

/// The user's Secret Service (gnome-keyring, KWallet) through libsecret, one entry
/// per application identifier. Failures read "Credential store unavailable: …",
/// "Credential store refused the new sealing key: …" or "Credential store entry … is damaged".
std::unique_ptr<CredentialStore> makeSecretServiceStore(std::string application);

/// A process-local store holding one random key: for tests and tools.
std::unique_ptr<CredentialStore> makeMemoryStore();

}  // namespace quorvant::platform
