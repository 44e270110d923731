/*
 * Checks the table against a throwaway vault: the four commands in sequence, names that must not
 * match, save_shard_a's argument checks and an I/O failure turned into text. Each test builds its
 * own TempVault and table, so no state carries from one test to the next.
 */
#include "src/vault/command_table.hpp"

#include "src/vault/test_support.hpp"

#include <gtest/gtest.h>

namespace quorvant::vault {
namespace {

using nlohmann::json;
using testing::TempVault;

TEST(CommandTable, DispatchesTheFourCommandsByExactName) {
    TempVault vault;
    CommandTable table(vault.app());
    struct Step {
        const char* name;
        json args;
        json expected;
    };
    // Order matters: each step sees the store the previous step left, e.g. has_shard_a is false
    // before the save and true after, and the second delete_shard_a answers false because the
    // first already removed the shard. The last step passes null args, which commands without
    // arguments ignore.
    const Step steps[] = {
        {"has_shard_a", json::object(), false},
        {"load_shard_a", json::object(), nullptr},
        {"save_shard_a", {{"key", "0xabc"}, {"ignored", 5}}, nullptr},
        {"has_shard_a", json::object(), true},
        {"load_shard_a", json::object(), "0xabc"},
        {"delete_shard_a", json::object(), true},
        {"delete_shard_a", nullptr, false},
    };
    for (const auto& step : steps) {
        const CommandResult result = table.dispatch(step.name, step.args);
        EXPECT_FALSE(result.error) << step.name << ": " << result.error.value_or("");
        EXPECT_EQ(result.value, step.expected) << step.name;
    }
}

TEST(CommandTable, UnknownNamesAreNotRun) {
    TempVault vault;
    CommandTable table(vault.app());
    // Different case, trailing whitespace, a newline and the empty name must all miss, since
    // lookup is exact.
    for (const char* name : {"get_storage_path", "Has_shard_a", "has_shard_a ", "", "save_shard_a\n", "hostBridge"}) {
        const CommandResult result = table.dispatch(name, json::object());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(*result.error, std::string("Command ") + name + " not found");
    }
    // None of these reached the vault, so its data folder was never created.
    EXPECT_FALSE(std::filesystem::exists(vault.dataDir));
}

TEST(CommandTable, SaveWithoutAStringKeyIsRefusedAndTouchesNothing) {
    TempVault vault;
    CommandTable table(vault.app());
    // A key is saved first so the final load can show that no refused call overwrote it.
    ASSERT_FALSE(table.dispatch("save_shard_a", {{"key", "0xkept"}}).error);
    // Covers missing, wrongly typed, wrongly cased and non-object args; each error must name both
    // the argument and the command.
    for (const json& args : {json::object(), json(nullptr), json{{"key", 5}}, json{{"key", nullptr}},
                             json{{"Key", "0x1"}}, json{{"key", json::array({"0x1"})}}, json::array()}) {
        const CommandResult result = table.dispatch("save_shard_a", args);
        ASSERT_TRUE(result.error) << args;
        EXPECT_NE(result.error->find("`key`"), std::string::npos) << *result.error;
        EXPECT_NE(result.error->find("save_shard_a"), std::string::npos) << *result.error;
    }
    EXPECT_EQ(table.dispatch("load_shard_a", json::object()).value, "0xkept");
}

TEST(CommandTable, FailuresBecomeTheCommandsText) {
    TempVault vault;
    // A directory where the keystore file belongs makes the read fail, and dispatch returns the
    // vault's message unchanged as the error.
    std::filesystem::create_directories(vault.file());
    CommandTable table(vault.app());
    const CommandResult result = table.dispatch("load_shard_a", json::object());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, "Failed to read keystore file: Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorvant::vault
