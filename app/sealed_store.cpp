#include "app/sealed_store.hpp"

#include "eth/secret.hpp"
#include "net/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/data_dir.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/sealed.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorvant::app {

namespace {

// The file's identity and last change as the file system reports them; every atomic
// replacement makes a new file, so another copy's write changes at least the inode.
SealedFileStore::Stamp stampOf(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return SealedFileStore::Stamp{};
        throw platform::OsError(errno);
    }
    return SealedFileStore::Stamp{true,
                                  static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino),
                                  static_cast<std::int64_t>(info.st_size),
                                  static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                                  static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

std::map<std::string, std::string> parse(std::string& text) {
    auto doc = net::tryParseJsonAs<nlohmann::json>(text).value_or(nullptr);
    eth::wipe(text);
    if (!doc.is_object()) throw std::runtime_error("Local storage is damaged: not a key-value record");
    std::map<std::string, std::string> entries;
    for (auto& [key, value] : doc.items()) {
        entries[key] = value.is_string() ? value.get<std::string>()
                                         : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return entries;
}

}  // namespace

SealedFileStore::SealedFileStore(std::filesystem::path dataDir, platform::CredentialStore& credentials)
    : dir_(std::move(dataDir)), path_(dir_ / FILE_NAME), credentials_(credentials) {}

// Another running copy may have written since the last look: the file is read again whenever
// its stamp changed. A file that cannot be read is not cached, so every use fails until it can.
const std::map<std::string, std::string>& SealedFileStore::load(bool force) {
    // The stamp is taken before reading: a change that lands in between is seen next time.
    const Stamp now = stampOf(path_);
    if (cache_ && !force && now == stamp_) return *cache_;
    cache_.reset();
    std::map<std::string, std::string> entries;
    if (now.exists) {
        std::string text = platform::readSealedFile(path_, credentials_);
        entries = parse(text);
    }
    cache_ = std::move(entries);
    stamp_ = now;
    return *cache_;
}

platform::FileLock SealedFileStore::lock() {
    platform::ensurePrivateDirectory(dir_);
    return platform::FileLock(dir_ / LOCK_FILE_NAME);
}

// Read-modify-write of the current file under the lock: two copies never drop each other's
// keys, and a store that cannot be read is never overwritten.
void SealedFileStore::modify(const std::function<bool(std::map<std::string, std::string>&)>& change) {
    const platform::FileLock held = lock();
    std::map<std::string, std::string> next = load(true);
    if (!change(next)) return;
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : next) doc[key] = value;
    // The record holds the API key.
    const eth::SecretString text(doc.dump());
    eth::wipeJsonStrings(doc);
    platform::writeSealedFile(path_, text.view(), credentials_);
    cache_ = std::move(next);
    stamp_ = stampOf(path_);
}

std::optional<std::string> SealedFileStore::get(const std::string& key) {
    const auto& entries = load(false);
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void SealedFileStore::set(const std::string& key, const std::string& value) {
    modify([&](std::map<std::string, std::string>& entries) {
        entries[key] = value;
        return true;
    });
}

void SealedFileStore::remove(const std::string& key) {
    modify([&](std::map<std::string, std::string>& entries) { return entries.erase(key) != 0; });
}

void SealedFileStore::clear() {
    const platform::FileLock held = lock();
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("Failed to clear local storage: " + platform::osErrorText(errno));
    }
    // Without the flush a power loss could bring the cleared wallet back.
    platform::syncFolder(dir_);
    cache_ = std::map<std::string, std::string>{};
    stamp_ = Stamp{};
}

}  // namespace quorvant::app
