#include "src/vault/vault.hpp"

#include "eth/secret.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_dir.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/sealed.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>

namespace quorvant::vault {

namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Decodes the (valid) code point that starts at text[at].
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

std::filesystem::path dataDirOrFail(const Application& app) {
    try {
        return app.resolveDataDir();
    } catch (const std::exception& e) {
        throw VaultError(std::string("Failed to resolve app data directory: ") + e.what());
    }
}

}  // namespace

Application desktopApplication() {
    static const std::unique_ptr<platform::CredentialStore> store =
        platform::makeSecretServiceStore(platform::APP_IDENTIFIER);
    // The sealed store's file goes into each backup with the key: together they reopen the wallet.
    return Application{[] { return platform::appDataDir(); }, store.get(), {"local_store.sealed"}};
}

bool isValidUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = sequenceLength(lead);
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        const char32_t c = decodeAt(text, at, length);
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;  // overlong form, beyond Unicode, or a surrogate
        }
        at += length;
    }
    return true;
}

std::string_view trimWhiteSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
        if (length == 0 || begin + length > text.size() || !isWhiteSpace(decodeAt(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::size_t length = sequenceLength(static_cast<unsigned char>(text[start]));
        if (length != end - start || !isWhiteSpace(decodeAt(text, start, length))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::filesystem::path get_storage_path(const Application& app) {
    const std::filesystem::path dir = dataDirOrFail(app);
    try {
        platform::ensurePrivateDirectory(dir);
    } catch (const std::exception& e) {
        throw VaultError(std::string("Failed to create storage directory: ") + e.what());
    }
    return dir / VAULT_FILE_NAME;
}

namespace {

// Whether path has an entry; a failure to look (EIO, EACCES) fails the command with prefix.
bool existsOrFail(const std::filesystem::path& path, const char* prefix) {
    try {
        return platform::pathExists(path);
    } catch (const std::exception& e) {
        throw VaultError(prefix + std::string(e.what()));
    }
}

// Commands of two running copies take turns on the file.
platform::FileLock lockVault(const std::filesystem::path& path, const char* prefix) {
    try {
        return platform::FileLock(path.parent_path() / VAULT_LOCK_FILE_NAME);
    } catch (const std::exception& e) {
        throw VaultError(prefix + std::string(e.what()));
    }
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "backup-20261215T120000Z" for the current UTC second.
std::string backupFolderName() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return std::string(BACKUP_FOLDER_PREFIX) + std::to_string(utc.tm_year + 1900) + twoDigits(utc.tm_mon + 1) +
           twoDigits(utc.tm_mday) + "T" + twoDigits(utc.tm_hour) + twoDigits(utc.tm_min) + twoDigits(utc.tm_sec) + "Z";
}

// True when the file at path holds something that may be a key: sealed content (it cannot be
// told apart from a key without the keyring, which may be locked), or plain text that is more
// than white space.
bool mayHoldAKey(const std::string& bytes) {
    if (platform::isSealed(bytes)) return true;
    return isValidUtf8(bytes) ? !trimWhiteSpace(bytes).empty() : !bytes.empty();
}

// True when the stored content is known to be this very key (saving it again loses nothing).
// Content that cannot be opened now (a locked keyring) is not known, so it is backed up.
bool holdsExactly(const Application& app, const std::string& bytes, const std::string& key) {
    try {
        eth::SecretString plain(platform::isSealed(bytes) ? std::string() : bytes);
        if (platform::isSealed(bytes)) {
            std::optional<platform::SealingKey> sealingKey = app.credentials->existingKey();
            if (!sealingKey) return false;
            plain = eth::SecretString(platform::unseal(bytes, *sealingKey));
        }
        return isValidUtf8(plain.view()) && trimWhiteSpace(plain.view()) == trimWhiteSpace(key);
    } catch (const std::exception&) {
        return false;
    }
}

// Copies the vault (and its companions) byte for byte, still sealed, into a new owner-only
// folder beside it, the companions first: a backup folder holding the vault is complete.
void backUp(const Application& app, const std::filesystem::path& vaultPath, const std::string& vaultBytes) {
    const std::filesystem::path dir = vaultPath.parent_path();
    const std::string base = backupFolderName();
    std::filesystem::path folder;
    for (int n = 1;; ++n) {
        folder = dir / (n == 1 ? base : base + "-" + std::to_string(n));
        if (::mkdir(folder.c_str(), 0700) == 0) break;
        if (errno != EEXIST) throw platform::OsError(errno);
    }
    for (const std::string& name : app.companionFiles) {
        const std::filesystem::path companion = dir / name;
        if (!platform::pathExists(companion)) continue;
        const eth::SecretString bytes(platform::readWholeFile(companion));
        platform::atomicReplace(folder / name, bytes.view());
    }
    platform::atomicReplace(folder / VAULT_FILE_NAME, vaultBytes);
    // The backup's own entry reaches the disk before the key it holds is replaced.
    platform::syncFolder(dir);
}

}  // namespace

bool has_shard_a(const Application& app) {
    return existsOrFail(get_storage_path(app), "Failed to read keystore file: ");
}

std::optional<std::string> load_shard_a(const Application& app) {
    const std::filesystem::path path = get_storage_path(app);
    if (!existsOrFail(path, "Failed to read keystore file: ")) {
        return std::nullopt;
    }
    eth::SecretString content;
    try {
        content = eth::SecretString(platform::readSealedFile(path, *app.credentials));
    } catch (const std::exception& e) {
        throw VaultError(std::string("Failed to read keystore file: ") + e.what());
    }
    if (!isValidUtf8(content.view())) {
        throw VaultError("Failed to read keystore file: stream did not contain valid UTF-8");
    }
    const std::string_view key = trimWhiteSpace(content.view());
    if (key.empty()) {
        return std::nullopt;
    }
    return std::string(key);
}

void save_shard_a(const Application& app, const std::string& key) {
    const std::filesystem::path path = get_storage_path(app);
    const platform::FileLock lock = lockVault(path, "Failed to open keystore file: ");
    // No key is ever destroyed by a save: one already here is set aside first.
    try {
        if (platform::pathExists(path)) {
            const eth::SecretString existing(platform::readWholeFile(path));
            if (mayHoldAKey(existing.str()) && !holdsExactly(app, existing.str(), key)) {
                backUp(app, path, existing.str());
            }
        }
    } catch (const std::exception& e) {
        // Without a backup the stored key is not replaced.
        throw VaultError(std::string("Failed to open keystore file: ") + e.what());
    }
    try {
        platform::writeSealedFile(path, key, *app.credentials);
    } catch (const platform::AtomicWriteError& e) {
        const char* prefix = e.stage() == platform::AtomicWriteError::Stage::Open
                                 ? "Failed to open keystore file: "
                                 : "Failed to write keystore file: ";
        throw VaultError(prefix + std::string(e.what()));
    } catch (const std::exception& e) {
        // Sealing failed (no credential store, a locked one): nothing was touched.
        throw VaultError(std::string("Failed to write keystore file: ") + e.what());
    }
}

bool delete_shard_a(const Application& app) {
    const std::filesystem::path path = get_storage_path(app);
    const platform::FileLock lock = lockVault(path, "Failed to remove keystore file: ");
    if (!existsOrFail(path, "Failed to remove keystore file: ")) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        throw VaultError("Failed to remove keystore file: " + platform::osErrorText(errno));
    }
    // Without the flush a power loss could bring the removed key back.
    platform::syncFolder(path.parent_path());
    return true;
}

}  // namespace quorvant::vault
