#include "app/sealed_store.hpp"

#include "net/json.hpp"
#include "platform/data_dir.hpp"
#include "platform/sealed.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>

namespace quorvant::app {

SealedFileStore::SealedFileStore(std::filesystem::path dataDir, platform::CredentialStore& credentials)
    : dir_(std::move(dataDir)), path_(dir_ / FILE_NAME), credentials_(credentials) {}

// The file is read once; afterwards this process is its only writer, so the copy in memory
// stays true. A file that cannot be read is not cached, and writes refuse rather than drop
// the keys they could not see.
const std::map<std::string, std::string>& SealedFileStore::load() {
    if (cache_) return *cache_;
    std::map<std::string, std::string> entries;
    if (platform::pathExists(path_)) {
        std::string text = platform::readSealedFile(path_, credentials_);
        auto doc = net::tryParseJsonAs<nlohmann::json>(text).value_or(nullptr);
        if (!doc.is_object()) throw std::runtime_error("Local storage is damaged: not a key-value record");
        for (auto& [key, value] : doc.items()) {
            entries[key] = value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    cache_ = std::move(entries);
    return *cache_;
}

void SealedFileStore::write(std::map<std::string, std::string> next) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : next) doc[key] = value;
    platform::createDirectories(dir_);
    platform::writeSealedFile(path_, doc.dump(), credentials_);
    cache_ = std::move(next);
}

std::optional<std::string> SealedFileStore::get(const std::string& key) {
    const auto& entries = load();
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void SealedFileStore::set(const std::string& key, const std::string& value) {
    auto next = load();
    next[key] = value;
    write(std::move(next));
}

void SealedFileStore::remove(const std::string& key) {
    auto next = load();
    if (next.erase(key) == 0) return;
    write(std::move(next));
}

void SealedFileStore::clear() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) throw std::runtime_error("Failed to clear local storage: " + ec.message());
    cache_ = std::map<std::string, std::string>{};
}

}  // namespace quorvant::app
