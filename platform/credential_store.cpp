/*
 * Keeps one sealing key per application in the desktop Secret Service through libsecret, as base64
 * text in an item tagged with the application name; an in-memory store is the alternative. The
 * service store connects, searches for matching items, picks the oldest, unlocks it when needed
 * and decodes its secret. keyForSealing creates a random key only when the search finds none, then
 * searches again. A locked store raises CredentialStoreLocked and other failures raise
 * CredentialStoreError; SealingKey zeroes its bytes when destroyed and after being moved from.
 */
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

// sodium_init answers 0 when it initialises, 1 when already initialised and -1 on failure. Only a
// negative value is an error, so repeated calls are harmless.
void ensureSodium() {
    if (sodium_init() < 0) {
        throw CredentialStoreError("Secure random source unavailable");
    }
}

const SecretSchema* sealingKeySchema() {
    // The schema is static so the pointer handed to libsecret stays valid; the null-named entry
    // ends the attribute list, leaving application as the only attribute.
    static const SecretSchema schema = {
        "com.quorvant.desktop.SealingKey",
        SECRET_SCHEMA_NONE,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of error and frees it. A null error, as when a call fails without one, yields
// the fallback text.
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
        // The size from sodium_base64_ENCODED_LEN includes the terminating NUL, so text_ is a
        // complete C string.
        sodium_bin2base64(text_, sizeof text_, key.data(), SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL);
    }
    ~EncodedKey() { sodium_memzero(text_, sizeof text_); }
    const char* c_str() const { return text_; }

private:
    char text_[sodium_base64_ENCODED_LEN(SealingKey::SIZE, sodium_base64_VARIANT_ORIGINAL)];
};

// Owns one GObject reference (or a GList of them).
template <typename T>
struct GObjectRef {
    T* ptr = nullptr;
    ~GObjectRef() {
        if (ptr != nullptr) g_object_unref(ptr);
    }
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
    GHashTable* table = nullptr;
    ~Attributes() {
        if (table != nullptr) g_hash_table_unref(table);
    }
};

bool isLockedError(const GError* error) {
    return error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

// The trailing number of an item's object path: the service numbers items as it creates them.
unsigned long long itemNumber(SecretItem* item) {
    // Example: a path ending in /12 gives 12. Scanning stops at the first non-digit, and a path
    // with no slash gives 0.
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash == nullptr) return 0;
    unsigned long long number = 0;
    for (const char* c = slash + 1; *c >= '0' && *c <= '9'; ++c) number = number * 10 + static_cast<unsigned>(*c - '0');
    return number;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

    std::optional<SealingKey> existingKey() override {
        ensureSodium();
        GObjectRef<SecretService> service{connect()};
        // Answers nullopt only when the search finds no entry; a locked store throws instead.
        return find(service.ptr);
    }

    SealingKey keyForSealing() override {
        ensureSodium();
        GObjectRef<SecretService> service{connect()};
        if (auto key = find(service.ptr)) {
            return std::move(*key);
        }
        // The new key is only stored here, never returned directly; the following search decides
        // which key this call uses.
        create(service.ptr, SealingKey::random());
        // Another copy may have created its own entry at the same moment; every copy settles
        // on the same one (the oldest), so whatever it seals opens for all of them.
        if (auto key = find(service.ptr)) {
            return std::move(*key);
        }
        throw CredentialStoreError("Credential store unavailable: the new sealing key was not kept");
    }

private:
    static SecretService* connect() {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        // A service returned together with an error is released before throwing, so no reference
        // leaks.
        if (service == nullptr || error != nullptr) {
            if (service != nullptr) g_object_unref(service);
            throw CredentialStoreError("Credential store unavailable: " + takeMessage(error));
        }
        return service;
    }

    Attributes attributes() const {
        return Attributes{secret_attributes_build(sealingKeySchema(), "application", application_.c_str(), nullptr)};
    }

    // The search does not unlock: an empty answer means no entry exists at all, locked or not.
    std::optional<SealingKey> find(SecretService* service) {
        Attributes attrs = attributes();
        GError* error = nullptr;
        ItemList found{secret_service_search_sync(service, sealingKeySchema(), attrs.table, SECRET_SEARCH_ALL,
                                                  nullptr, &error)};
        if (error != nullptr) {
            if (isLockedError(error)) {
                g_error_free(error);
                throw CredentialStoreLocked();
            }
            throw CredentialStoreError("Credential store unavailable: " + takeMessage(error));
        }
        // No items and no error is the only case answered as absent.
        if (found.items == nullptr) {
            return std::nullopt;
        }
        // Picking the oldest, not the first one returned, keeps every caller on the same entry
        // when several exist.
        SecretItem* item = oldest(found.items);
        if (secret_item_get_locked(item)) {
            unlock(service, item);
        }
        // The load can fail without setting an error; takeMessage then supplies the fallback text.
        if (!secret_item_load_secret_sync(item, nullptr, &error) || error != nullptr) {
            if (isLockedError(error)) {
                g_error_free(error);
                throw CredentialStoreLocked();
            }
            throw CredentialStoreError("Credential store unavailable: " + takeMessage(error));
        }
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) {
            // The service keeps secrets of locked items to itself.
            throw CredentialStoreLocked();
        }
        gsize size = 0;
        const gchar* text = secret_value_get(value, &size);
        SealingKey key;
        std::size_t length = 0;
        // Decoding must fill exactly SIZE bytes; a shorter or malformed value is reported as
        // damage rather than used.
        const int status = sodium_base642bin(key.data(), SealingKey::SIZE, text, size, nullptr, &length, nullptr,
                                             sodium_base64_VARIANT_ORIGINAL);
        // The value is released before the length check, so a damaged entry does not leak it.
        secret_value_unref(value);
        if (status != 0 || length != SealingKey::SIZE) {
            throw CredentialStoreError("Credential store entry for " + application_ + " is damaged");
        }
        return key;
    }

    static SecretItem* oldest(GList* items) {
        // Requires a non-empty list, which find ensures. Pairs compare by creation time, then by
        // item number: two items with equal creation times, numbered 4 and 7, give 4.
        auto* best = static_cast<SecretItem*>(items->data);
        for (GList* at = items->next; at != nullptr; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            const auto key = std::make_pair(secret_item_get_created(item), itemNumber(item));
            if (key < std::make_pair(secret_item_get_created(best), itemNumber(best))) best = item;
        }
        return best;
    }

    // Asks the service to unlock (it may prompt the user). A dismissed or refused prompt
    // leaves the item locked.
    static void unlock(SecretService* service, SecretItem* item) {
        // A one-node list on the stack passes a single item where a list is expected, without
        // allocating.
        GList one{item, nullptr, nullptr};
        GError* error = nullptr;
        // The error is discarded: only the unlocked count and the item's own locked flag decide,
        // and any failure is reported as locked.
        const gint unlocked = secret_service_unlock_sync(service, &one, nullptr, nullptr, &error);
        if (error != nullptr) {
            g_error_free(error);
        }
        if (unlocked <= 0 || secret_item_get_locked(item)) {
            throw CredentialStoreLocked();
        }
    }

    // Adds an entry and never replaces one, so no key that sealed a file can be lost here.
    void create(SecretService* service, const SealingKey& key) {
        EncodedKey encoded(key);
        const std::string label = application_ + " sealing key";
        GError* error = nullptr;
        // A null collection without an error is handled by the store-to-alias branch below.
        GObjectRef<SecretCollection> collection{
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
        if (error != nullptr) {
            throw CredentialStoreError("Credential store refused the new sealing key: " + takeMessage(error));
        }
        Attributes attrs = attributes();
        // A length of -1 makes libsecret measure the NUL-terminated text.
        SecretValue* value = secret_value_new(encoded.c_str(), -1, "text/plain");
        GObjectRef<SecretItem> item;
        if (collection.ptr != nullptr) {
            item.ptr = secret_item_create_sync(collection.ptr, sealingKeySchema(), attrs.table, label.c_str(), value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
        } else {
            // No default collection yet: the service creates one (it may ask the user).
            secret_service_store_sync(service, sealingKeySchema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, nullptr, &error);
        }
        secret_value_unref(value);
        if (error != nullptr) {
            if (isLockedError(error)) {
                g_error_free(error);
                throw CredentialStoreLocked();
            }
            throw CredentialStoreError("Credential store refused the new sealing key: " + takeMessage(error));
        }
    }

    std::string application_;
};

class MemoryStore final : public CredentialStore {
public:
    // Never empty, because the memory store always holds a key.
    std::optional<SealingKey> existingKey() override { return keyForSealing(); }
    SealingKey keyForSealing() override {
        // Each caller gets its own copy, made under the lock; the stored key stays in place.
        std::lock_guard lock(mutex_);
        SealingKey copy;
        std::copy(key_.data(), key_.data() + SealingKey::SIZE, copy.data());
        return copy;
    }

private:
    std::mutex mutex_;
    // The key is drawn once per store, so it lives only as long as that store.
    SealingKey key_ = SealingKey::random();
};

}  // namespace

SealingKey::SealingKey() = default;

SealingKey::~SealingKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

// Copies the bytes and zeroes the source, so the key does not linger in the moved-from object.
SealingKey::SealingKey(SealingKey&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SealingKey& SealingKey::operator=(SealingKey&& other) noexcept {
    // Self-assignment is skipped, because zeroing the source would then wipe the key itself.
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
