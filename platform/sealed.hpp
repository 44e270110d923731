#pragma once
/// Sealed bytes: XChaCha20-Poly1305 under the credential store's key, behind a header
/// that no UTF-8 text can start with, so sealed content and plain text are told apart.
/// Sealed files are written atomically with permission bits 0600.

#include "platform/credential_store.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvant::platform {

/// Sealed content that does not open (wrong key, damaged file).
class UnsealError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// True when bytes start with the sealed header.
bool isSealed(std::string_view bytes) noexcept;

/// Header, random nonce and ciphertext of plain.
std::string seal(std::string_view plain, const SealingKey& key);

/// The plain bytes of sealed content. Throws UnsealError.
std::string unseal(std::string_view sealed, const SealingKey& key);

/// The content of a file: unsealed when it carries the header (the key is asked for only
/// then, and never created), as it is otherwise. Throws OsError, UnsealError (also when the
/// store holds no key) or CredentialStoreError (CredentialStoreLocked when it is locked).
std::string readSealedFile(const std::filesystem::path& path, CredentialStore& store);

/// Seals plain and replaces the file atomically; the store's key is created only when it holds
/// none at all. Throws CredentialStoreError before touching anything, or AtomicWriteError.
void writeSealedFile(const std::filesystem::path& path, std::string_view plain, CredentialStore& store);

}  // namespace quorvant::platform
