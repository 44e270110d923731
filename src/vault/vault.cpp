#include "src/vault/vault.hpp"

#include "platform/atomic_file.hpp"
#include "platform/data_dir.hpp"
#include "platform/os_error.hpp"
#include "platform/sealed.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace quorvant::vault {

namespace {

// Key material read from disk is wiped before its memory is given back.
struct WipedString {
    std::string text;
    ~WipedString() { sodium_memzero(text.data(), text.size()); }
};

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
    return Application{[] { return platform::appDataDir(); }, store.get()};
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
    if (!platform::pathExists(dir)) {
        try {
            platform::createDirectories(dir);
        } catch (const std::exception& e) {
            throw VaultError(std::string("Failed to create storage directory: ") + e.what());
        }
    }
    return dir / VAULT_FILE_NAME;
}

bool has_shard_a(const Application& app) { return platform::pathExists(get_storage_path(app)); }

std::optional<std::string> load_shard_a(const Application& app) {
    const std::filesystem::path path = get_storage_path(app);
    if (!platform::pathExists(path)) {
        return std::nullopt;
    }
    WipedString content;
    try {
        content.text = platform::readSealedFile(path, *app.credentials);
    } catch (const std::exception& e) {
        throw VaultError(std::string("Failed to read keystore file: ") + e.what());
    }
    if (!isValidUtf8(content.text)) {
        throw VaultError("Failed to read keystore file: stream did not contain valid UTF-8");
    }
    const std::string_view key = trimWhiteSpace(content.text);
    if (key.empty()) {
        return std::nullopt;
    }
    return std::string(key);
}

void save_shard_a(const Application& app, const std::string& key) {
    const std::filesystem::path path = get_storage_path(app);
    try {
        platform::writeSealedFile(path, key, *app.credentials);
    } catch (const platform::AtomicWriteError& e) {
        const char* prefix = e.stage() == platform::AtomicWriteError::Stage::Open
                                 ? "Failed to open keystore file: "
                                 : "Failed to write keystore file: ";
        throw VaultError(prefix + std::string(e.what()));
    } catch (const std::exception& e) {
        // Sealing failed (no credential store): nothing was touched.
        throw VaultError(std::string("Failed to write keystore file: ") + e.what());
    }
}

bool delete_shard_a(const Application& app) {
    const std::filesystem::path path = get_storage_path(app);
    if (!platform::pathExists(path)) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        throw VaultError("Failed to remove keystore file: " + platform::osErrorText(errno));
    }
    return true;
}

}  // namespace quorvant::vault
