// Crash consistency of the wallet's storage across its flows. A child process runs what create,
// recover and reset do to the vault (through the host's command table) and to the sealed store,
// over and over, and is killed with SIGKILL at a random moment; each kill is followed by a
// restart check. Every key whose save completed must still be in the vault or in a backup
// (unless a reset began after it), and the vault and the store must open.

#include "app/sealed_store.hpp"
#include "app/state.hpp"
#include "platform/credential_store.hpp"
#include "platform/sealed.hpp"
#include "src/vault/command_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace quorvant::app {
namespace {

namespace fs = std::filesystem;

std::string randomKey() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    std::string hex = "0x";
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 15];
    }
    return hex;
}

// One line per event, written whole (shorter than PIPE_BUF) before or after the step it names.
void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

void check(const vault::CommandResult& result) {
    if (result.error) throw std::runtime_error(*result.error);
}

// What the flows do to storage, in their order, forever.
[[noreturn]] void runFlows(const fs::path& dataDir, platform::CredentialStore& credentials, int events,
                           unsigned seed) {
    vault::CommandTable table(
        vault::Application{[dataDir] { return dataDir; }, &credentials, {SealedFileStore::FILE_NAME}});
    SealedFileStore store(dataDir, credentials);
    std::mt19937 random(seed);
    for (;;) {
        const unsigned flow = random() % 3;
        if (flow == 2) {
            report(events, "R");
            check(table.dispatch("delete_shard_a", nlohmann::json::object()));
            store.clear();
            report(events, "D");
            continue;
        }
        const std::string key = randomKey();
        const std::string address = "0x" + key.substr(2, 40);
        report(events, "S " + key);
        nlohmann::json args = {{"key", key}};
        check(table.dispatch("save_shard_a", args));
        report(events, "W " + key);
        store.set(keys::WALLET_ADDRESS, address);
        if (flow == 0) {  // create
            store.set(keys::API_KEY, "api-" + key.substr(2, 8));
            store.set(keys::SHARD_B_ADDRESS, address);
            store.set(keys::SHARD_C_ADDRESS, address);
            store.remove(keys::OLD_TRANSACTIONS);
            store.set("quorvant_transactions_" + address, "[]");
        } else {  // recover
            store.set(keys::SHARD_C_ADDRESS, address);
            store.set(keys::TOTP_ENROLLED, "true");
            store.set(keys::SHARD_B_ADDRESS, address);
            store.set(keys::API_KEY, "api-" + key.substr(2, 8));
        }
        store.set(keys::ETH_PRICE, "2450");
    }
}

// Every key found in the vault or in one of its backups.
std::set<std::string> keysOnDisk(const fs::path& dataDir, platform::CredentialStore& credentials) {
    std::set<std::string> found;
    auto add = [&](const fs::path& dir) {
        vault::CommandTable table(vault::Application{[dir] { return dir; }, &credentials});
        const auto loaded = table.dispatch("load_shard_a", nlohmann::json::object());
        EXPECT_FALSE(loaded.error) << dir << ": " << loaded.error.value_or("");
        if (loaded.value.is_string()) found.insert(loaded.value.get<std::string>());
    };
    add(dataDir);
    for (const auto& entry : fs::directory_iterator(dataDir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind(vault::BACKUP_FOLDER_PREFIX, 0) == 0 &&
            fs::exists(entry.path() / vault::VAULT_FILE_NAME)) {
            add(entry.path());
        }
    }
    return found;
}

TEST(CrashConsistency, KillsDuringCreateRecoverAndResetLoseNoKey) {
    ASSERT_GE(sodium_init(), 0);
    // A kill loses what a process had not handed to the kernel, never what it had: memory-backed
    // files behave as disk files do here, without the disk's flush time (a power loss is another
    // matter, and not what this test is about).
    char shm[] = "/dev/shm/qv-crash-XXXXXX";
    char tmp[] = "/tmp/qv-crash-XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (made == nullptr) made = ::mkdtemp(tmp);
    ASSERT_NE(made, nullptr);
    const fs::path root = made;
    const fs::path dataDir = root / "com.quorvant.desktop";
    // Made before the children start, so every one of them seals with the same key.
    auto credentials = platform::makeMemoryStore();

    // How long one create takes on this disk (its flushes dominate), so the kills land inside
    // the next few steps whatever the machine's speed.
    long stepMicros = 0;
    {
        const fs::path scratch = root / "measure";
        vault::CommandTable table(vault::Application{[scratch] { return scratch; }, credentials.get()});
        SealedFileStore store(scratch, *credentials);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) {
            check(table.dispatch("save_shard_a", nlohmann::json{{"key", randomKey()}}));
            for (const char* key : {keys::WALLET_ADDRESS, keys::API_KEY, keys::SHARD_B_ADDRESS, keys::SHARD_C_ADDRESS}) {
                store.set(key, "0x1");
            }
        }
        stepMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                         .count() / 3;
        fs::remove_all(scratch);
    }
    std::mt19937 random(std::random_device{}());
    std::set<std::string> mustHave;     // saves that completed, not reset since
    std::optional<std::string> inVault;  // the vault's key by the completed steps
    int completedSaves = 0, resets = 0, killedMidSave = 0;
    const int ROUNDS = 220;
    for (int round = 0; round < ROUNDS; ++round) {
        int events[2];
        ASSERT_EQ(::pipe(events), 0);
        const unsigned seed = random();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(events[0]);
            try {
                runFlows(dataDir, *credentials, events[1], seed);
            } catch (const std::exception& e) {
                report(events[1], std::string("E ") + e.what());
                ::_exit(1);
            }
        }
        ::close(events[1]);
        // Once the child has begun its first step, kill it at a random moment of the next few.
        std::string log;
        char buffer[4096];
        ssize_t got = ::read(events[0], buffer, sizeof buffer);
        if (got > 0) log.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (4 * stepMicros + 100)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        while ((got = ::read(events[0], buffer, sizeof buffer)) > 0) log.append(buffer, static_cast<std::size_t>(got));
        ::close(events[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " ended by itself:\n" << log;

        std::istringstream lines(log);
        std::string line;
        bool pendingSave = false;
        while (std::getline(lines, line)) {
            if (line.size() > 2 && line[0] == 'S') {
                pendingSave = true;
            } else if (line.size() > 2 && line[0] == 'W') {
                pendingSave = false;
                mustHave.insert(line.substr(2));
                inVault = line.substr(2);
                ++completedSaves;
            } else if (line == "R") {
                // From here the vault's key may be gone: that is what a reset is for.
                if (inVault) mustHave.erase(*inVault);
                inVault.reset();
            } else if (line == "D") {
                ++resets;
            }
        }
        if (pendingSave) ++killedMidSave;

        // The restart: the vault and every backup open, the store opens, no key is lost.
        const std::set<std::string> found = keysOnDisk(dataDir, *credentials);
        for (const auto& key : mustHave) {
            ASSERT_TRUE(found.count(key)) << "round " << round << ": a saved key is gone";
        }
        SealedFileStore store(dataDir, *credentials);
        ASSERT_NO_THROW(store.get(keys::WALLET_ADDRESS)) << "round " << round;
        if (::testing::Test::HasFailure()) break;
    }
    // The kills landed across the flows, not only before or after them.
    EXPECT_GT(completedSaves, 0);
    EXPECT_GT(resets, 0);
    EXPECT_GT(killedMidSave, 0);
    std::cout << "one create " << stepMicros << " us; rounds " << ROUNDS << ", saves completed " << completedSaves << ", resets " << resets
              << ", killed during a save " << killedMidSave << ", keys kept " << mustHave.size() << std::endl;
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvant::app
