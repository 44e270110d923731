#pragma once
/// The controller's persistent key-value storage: text values under text keys.

#include <map>
#include <optional>
#include <string>

namespace quorvant::app {

/// Every operation may throw std::runtime_error when the storage cannot be read or written;
/// a failed write leaves the previous contents whole.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    /// Removes every key at once.
    virtual void clear() = 0;
};

/// Storage that lives only as long as the object (tests, and a run without a data directory).
class MemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void clear() override;

    /// The whole contents, for inspection.
    const std::map<std::string, std::string>& entries() const { return entries_; }

private:
    std::map<std::string, std::string> entries_;
};

}  // namespace quorvant::app
