#include "platform/credential_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvant::platform {

namespace {

void ensureSodium() {
    if (sodium_init() < 0) {
        throw CredentialStoreError("Secure random source unavailable");
    }
}

const SecretSchema* sealingKeySchema() {
    static const SecretSchema schema = {
        "com.quorvant.desktop.SealingKey",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string takeMessage(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return text;
}

// Base64 of the key in a buffer that is wiped when it goes away.
class EncodedKey {
public:
    explicit EncodedKey(const SealingKey& key) {
        sodium_bin2base64(text_, sizeof text_, key.data(), SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL);
    }
    ~EncodedKey() { sodium_memzero(text_, sizeof text_); }
    const char* c_str() const { return text_; }

private:
    char text_[sodium_base64_ENCODED_LEN(SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL)];
};

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

    SealingKey sealingKey() override {
        ensureSodium();
        if (auto key = lookup()) {
            return std::move(*key);
        }
        SealingKey fresh = SealingKey::random();
        store(fresh);
        // Another copy of the program may have stored its own key at the same moment;
        // whatever the store holds now is the key every file is sealed with.
        if (auto key = lookup()) {
            return std::move(*key);
        }
        throw CredentialStoreError("Credential store unavailable: the new sealing key was not kept");
    }

private:
    std::optional<SealingKey> lookup() {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(sealingKeySchema(), nullptr, &error, "application",
                                                  application_.c_str(), nullptr);
        if (error != nullptr) {
            throw CredentialStoreError("Credential store unavailable: " + takeMessage(error));
        }
        if (text == nullptr) {
            return std::nullopt;
        }
        SealingKey key;
        std::size_t length = 0;
        const int status = sodium_base642bin(key.data(), SealingKey::SIZE, text, std::strlen(text), nullptr,
                                             &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        secret_password_free(text);
        if (status != 0 || length != SealingKey::SIZE) {
            throw CredentialStoreError("Credential store entry for " + application_ + " is damaged");
        }
        return key;
    }

    void store(const SealingKey& key) {
        EncodedKey encoded(key);
        GError* error = nullptr;
        const std::string label = application_ + " sealing key";
        const gboolean stored =
            secret_password_store_sync(sealingKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       encoded.c_str(), nullptr, &error, "application", application_.c_str(),
                                       nullptr);
        if (!stored || error != nullptr) {
            throw CredentialStoreError("Credential store refused the new sealing key: " + takeMessage(error));
        }
    }

    std::string application_;
};

class MemoryStore final : public CredentialStore {
public:
    SealingKey sealingKey() override {
        std::lock_guard lock(mutex_);
        SealingKey copy;
        std::copy(key_.data(), key_.data() + SealingKey::SIZE, copy.data());
        return copy;
    }

private:
    std::mutex mutex_;
    SealingKey key_ = SealingKey::random();
};

}  // namespace

SealingKey::SealingKey() = default;

SealingKey::~SealingKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

SealingKey::SealingKey(SealingKey&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SealingKey& SealingKey::operator=(SealingKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        sodium_memzero(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

SealingKey SealingKey::random() {
    ensureSodium();
    SealingKey key;
    randombytes_buf(key.data(), SIZE);
    return key;
}

std::unique_ptr<CredentialStore> makeSecretServiceStore(std::string application) {
    return std::make_unique<SecretServiceStore>(std::move(application));
}

std::unique_ptr<CredentialStore> makeMemoryStore() { return std::make_unique<MemoryStore>(); }

}  // namespace quorvant::platform
