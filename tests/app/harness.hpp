#pragma once
// The controller on a loop the test drives, in virtual time, with the host's real command
// table over a vault in a temporary folder.

#include "app/controller.hpp"
#include "app/key_value_store.hpp"
#include "net/loop.hpp"
#include "platform/credential_store.hpp"
#include "src/vault/command_table.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvant::app::test {

/// A sealing key in memory whose store can be locked, answering as a locked keyring does.
class LockableCredentials final : public platform::CredentialStore {
public:
    std::optional<platform::SealingKey> existingKey() override {
        if (locked) throw platform::CredentialStoreLocked();
        return inner->existingKey();
    }
    platform::SealingKey keyForSealing() override {
        if (locked) throw platform::CredentialStoreLocked();
        return inner->keyForSealing();
    }
    /// Seals and opens with other's key from now on (two hosts of one user).
    void useKeyOf(LockableCredentials& other) { inner = other.inner; }
    bool locked = false;

private:
    std::shared_ptr<platform::CredentialStore> inner = platform::makeMemoryStore();
};

/// The host as the controller sees it: the real command table on a temporary data directory,
/// the clipboard and the pushed patches recorded.
class TestHost final : public HostPort {
public:
    explicit TestHost(std::filesystem::path dataDir)
        : dataDir_(std::move(dataDir)),
          table_(vault::Application{[dir = dataDir_] { return dir; }, &credentials}) {}

    asio::awaitable<nlohmann::json> invoke(std::string name, nlohmann::json args) override {
        commands.push_back(name);
        auto result = table_.dispatch(name, args);
        if (result.error) throw std::runtime_error(*result.error);
        co_return result.value;
    }
    void copyToClipboard(std::string text, bool secret) override {
        clipboard.push_back(std::move(text));
        clipboardSecret.push_back(secret);
    }
    void publish(nlohmann::json patch) override { patches.push_back(std::move(patch)); }

    const std::filesystem::path& dataDir() const { return dataDir_; }
    /// The vault's stored key, read through the command table.
    std::optional<std::string> vaultKey() {
        auto result = table_.dispatch("load_shard_a", nlohmann::json::object());
        if (result.error || !result.value.is_string()) return std::nullopt;
        return result.value.get<std::string>();
    }

    /// Puts a device key in the vault through the command table.
    void saveKey(const std::string& key) {
        auto result = table_.dispatch("save_shard_a", nlohmann::json{{"key", key}});
        if (result.error) throw std::runtime_error(*result.error);
    }

    std::vector<std::string> commands;
    std::vector<std::string> clipboard;
    std::vector<bool> clipboardSecret;
    std::vector<nlohmann::json> patches;

private:
    std::filesystem::path dataDir_;

public:
    LockableCredentials credentials;

private:
    vault::CommandTable table_;
};

/// A store whose writes (or reads) of chosen keys fail, over memory.
class FlakyStore final : public KeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override {
        if (failReads.count(key) || failAll) throw std::runtime_error("storage read failed");
        return inner.get(key);
    }
    void set(const std::string& key, const std::string& value) override {
        if (failWrites.count(key) || failAll || failWritesWithPrefix(key))
            throw std::runtime_error("storage write failed");
        inner.set(key, value);
    }
    void remove(const std::string& key) override { inner.remove(key); }
    void clear() override {
        if (failAll) throw std::runtime_error("storage clear failed");
        inner.clear();
    }

    bool failWritesWithPrefix(const std::string& key) const {
        for (const auto& prefix : failWritePrefixes) {
            if (key.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    MemoryKeyValueStore inner;
    std::set<std::string> failReads;
    std::set<std::string> failWrites;
    std::vector<std::string> failWritePrefixes;
    bool failAll = false;
};

inline constexpr std::int64_t T0 = 1'760'000'000'000;  // virtual start time

inline std::filesystem::path freshTempDir(const std::string& tag) {
    auto dir = std::filesystem::temp_directory_path() /
               ("quorvant-" + tag + "-" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    return dir;
}

class Harness {
public:
    /// The controller's storage is flaky (a memory store a test can make fail) unless another
    /// store is given.
    Harness(Settings settings, std::shared_ptr<FlakyStore> flaky = std::make_shared<FlakyStore>(),
            std::shared_ptr<KeyValueStore> otherStore = nullptr)
        : dataDir_(freshTempDir("app")), host(dataDir_), store(std::move(flaky)) {
        settings.clock = clock;
        settings.store = otherStore ? otherStore : store;
        settings.log = [this](const std::string& line) { logs.push_back(line); };
        controller = std::make_unique<Controller>(host, std::move(settings), io);
    }

    ~Harness() {
        controller.reset();
        std::filesystem::remove_all(dataDir_);
    }

    const AppState& state() { return controller->state(); }

    /// Runs the loop until pred holds (real time limit: 20 s).
    void runUntil(const std::function<bool()>& pred, const char* what = "condition") {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for " << what;
                throw std::runtime_error(std::string("timed out waiting for ") + what);
            }
            io.restart();
            if (io.run_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Let the turn's patch go out.
        io.restart();
        io.poll();
    }

    /// Runs what is ready now, without waiting for anything outside.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            io.restart();
            io.poll();
        }
    }

    struct Reply {
        std::optional<std::string> error;
        nlohmann::json result;
    };

    /// Calls a view action and waits for its reply.
    Reply act(const std::string& action, nlohmann::json args = nlohmann::json::object()) {
        std::optional<Reply> reply;
        controller->call(action, std::move(args), [&](std::optional<std::string> error, nlohmann::json result) {
            reply = Reply{std::move(error), std::move(result)};
        });
        runUntil([&] { return reply.has_value(); }, action.c_str());
        return *reply;
    }

    /// Calls a view action twice in one loop turn, as a double click reaches the controller
    /// before any state goes back to the page, and waits for both replies.
    std::pair<Reply, Reply> actTwice(const std::string& action) {
        std::optional<Reply> first;
        std::optional<Reply> second;
        auto record = [](std::optional<Reply>& into) {
            return [&into](std::optional<std::string> error, nlohmann::json result) {
                into = Reply{std::move(error), std::move(result)};
            };
        };
        controller->call(action, nlohmann::json::object(), record(first));
        controller->call(action, nlohmann::json::object(), record(second));
        runUntil([&] { return first.has_value() && second.has_value(); }, action.c_str());
        return {*first, *second};
    }

    void set(const std::string& field, nlohmann::json value) {
        nlohmann::json args = {{"field", field}, {"value", std::move(value)}};
        auto reply = act("set", std::move(args));
        ASSERT_FALSE(reply.error) << *reply.error;
    }

    /// Moves virtual time and lets whatever woke up run (and whatever it sent complete).
    void advance(std::int64_t ms) {
        clock->advance(ms);
        settle();
    }

    std::vector<ToastRecord> toastsTitled(const std::string& title) {
        std::vector<ToastRecord> out;
        for (auto& t : state().toasts) {
            if (t.title == title) out.push_back(t);
        }
        return out;
    }

    std::filesystem::path dataDir_;
    asio::io_context io;
    std::shared_ptr<net::ManualClock> clock = std::make_shared<net::ManualClock>(T0);
    TestHost host;
    std::shared_ptr<FlakyStore> store;
    std::vector<std::string> logs;
    std::unique_ptr<Controller> controller;
};

}  // namespace quorvant::app::test
