/*
 * Keeps KeyValueStore entries in a std::map that lives and dies with the object.
 */
#include "app/key_value_store.hpp"

namespace quorvant::app {

std::optional<std::string> MemoryKeyValueStore::get(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// operator[] both inserts and overwrites, so a repeated set keeps only the last value.
void MemoryKeyValueStore::set(const std::string& key, const std::string& value) { entries_[key] = value; }

void MemoryKeyValueStore::remove(const std::string& key) { entries_.erase(key); }

void MemoryKeyValueStore::clear() { entries_.clear(); }

}  // namespace quorvant::app
