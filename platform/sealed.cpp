/*
 * Seals data with XChaCha20-Poly1305. The header goes in as associated data, so it is
 * authenticated but not encrypted. seal lays out header, random nonce, then ciphertext with tag.
 * unseal checks the header and the minimum length before decrypting. readSealedFile and
 * writeSealedFile join this to files and the credential store: reading asks for an existing key
 * only when the bytes carry the header, and writing asks for the sealing key.
 */
#include "platform/sealed.hpp"

#include "platform/atomic_file.hpp"

#include <sodium.h>

namespace quorvant::platform {

namespace {

// 0xFF never occurs in UTF-8, so no plain key text can be mistaken for sealed content.
constexpr std::string_view MAGIC{"\xFFQVSEAL\x01", 8};
constexpr std::size_t NONCE_SIZE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_SIZE = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool isSealed(std::string_view bytes) noexcept { return bytes.substr(0, MAGIC.size()) == MAGIC; }

std::string seal(std::string_view plain, const SealingKey& key) {
    // Random bytes may only be drawn after libsodium has initialised. Calling sodium_init again
    // later is harmless.
    if (sodium_init() < 0) {
        throw std::runtime_error("Secure random source unavailable");
    }
    // The size is header, nonce, plain and tag. For "second" that is 8 + 24 + 6 + 16 = 54 bytes.
    std::string out(MAGIC.size() + NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    std::copy(MAGIC.begin(), MAGIC.end(), out.begin());
    unsigned char* nonce = base + MAGIC.size();
    randombytes_buf(nonce, NONCE_SIZE);
    unsigned long long written = 0;
    // The header is authenticated too, so a file cannot be re-labelled.
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NONCE_SIZE, &written, bytesOf(plain), plain.size(),
                                               bytesOf(MAGIC), MAGIC.size(), nullptr, nonce, key.data());
    // The string is trimmed to the length libsodium reports, which is plain plus tag.
    out.resize(MAGIC.size() + NONCE_SIZE + written);
    return out;
}

std::string unseal(std::string_view sealed, const SealingKey& key) {
    // A sealed empty text is the smallest valid content: 8 + 24 + 16 = 48 bytes. A changed header
    // byte also lands here, so it gets the same "truncated" text.
    if (!isSealed(sealed) || sealed.size() < MAGIC.size() + NONCE_SIZE + TAG_SIZE) {
        throw UnsealError("sealed content is truncated");
    }
    const unsigned char* nonce = bytesOf(sealed) + MAGIC.size();
    const unsigned char* cipher = nonce + NONCE_SIZE;
    const std::size_t cipherSize = sealed.size() - MAGIC.size() - NONCE_SIZE;
    // The plain buffer is the ciphertext minus its tag, and it is zero bytes for an empty text.
    std::string plain(cipherSize - TAG_SIZE, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length,
                                                   nullptr, cipher, cipherSize, bytesOf(MAGIC), MAGIC.size(),
                                                   nonce, key.data()) != 0) {
        throw UnsealError("sealed content cannot be opened with this user's sealing key");
    }
    plain.resize(length);
    return plain;
}

std::string readSealedFile(const std::filesystem::path& path, CredentialStore& store) {
    std::string content = readWholeFile(path);
    if (!isSealed(content)) {
        return content;
    }
    // Never a new key here: content sealed under a key the store no longer holds stays
    // unreadable rather than being replaced by something sealed under a fresh one.
    std::optional<SealingKey> key = store.existingKey();
    if (!key) {
        throw UnsealError("the credential store holds no sealing key for this content");
    }
    return unseal(content, *key);
}

void writeSealedFile(const std::filesystem::path& path, std::string_view plain, CredentialStore& store) {
    std::string sealed;
    {
        const SealingKey key = store.keyForSealing();
        sealed = seal(plain, key);
    }
    atomicReplace(path, sealed);
}

}  // namespace quorvant::platform
