#include "src/vault/vault.hpp"

#include "src/vault/test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>
#include <vector>

namespace quorvant::vault {
namespace {

const std::string OLD_KEY = "0x" + std::string(64, 'a');
const std::string NEW_KEY = "0x" + std::string(64, 'b');

// A child saving over and over is killed at random moments; whatever it was doing, the file
// must load as one of the two keys: never missing, empty, partial or unreadable.
TEST(VaultCrash, KillDuringSaveLeavesTheOldOrTheNewKey) {
    testing::TempVault vault;
    save_shard_a(vault.app(), OLD_KEY);
    // Kill within the first few saves whatever this build's speed (sanitizers slow it down).
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        save_shard_a(vault.app(), OLD_KEY);
    }
    const auto perSave =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 10;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> delayMicros(0, 4 * perSave + 50);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 150; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child reports once its first save is whole, and that first key alternates
            // between rounds: a slow build whose kills land before the next save finishes still
            // sees both keys, so the check below does not depend on the machine's speed.
            ::close(ready[0]);
            const bool newFirst = round % 2 == 0;
            save_shard_a(vault.app(), newFirst ? NEW_KEY : OLD_KEY);
            (void)!::write(ready[1], "r", 1);
            for (int i = 1;; ++i) {
                save_shard_a(vault.app(), (i % 2 == 0) == newFirst ? NEW_KEY : OLD_KEY);
            }
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::optional<std::string> key = load_shard_a(vault.app());
        ASSERT_TRUE(key == OLD_KEY || key == NEW_KEY) << "round " << round << ": " << key.value_or("(null)");
        (key == OLD_KEY ? sawOld : sawNew)++;
    }
    // Both outcomes occur.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    // The next save clears what the killed writers left behind: beside the vault only its lock
    // file and the backups of the keys it replaced remain.
    save_shard_a(vault.app(), NEW_KEY);
    for (const auto& entry : std::filesystem::directory_iterator(vault.dataDir)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name == VAULT_FILE_NAME || name == VAULT_LOCK_FILE_NAME ||
                    (entry.is_directory() && name.rfind(BACKUP_FOLDER_PREFIX, 0) == 0))
            << name;
    }
}

}  // namespace
}  // namespace quorvant::vault
