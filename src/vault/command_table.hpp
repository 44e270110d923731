#pragma once
/// The host's command table: the four vault commands by exact name. Every call gets
/// exactly one answer, a JSON result or a failure text; nothing escapes as an exception.

#include "src/vault/vault.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvant::vault {

/// Exactly one of error and value is meaningful: value when error is empty.
struct CommandResult {
    std::optional<std::string> error;
    nlohmann::json value;
};

class CommandTable {
public:
    /// A command reads its named members from args and throws std::exception with its failure text.
    using Command = std::function<nlohmann::json(const nlohmann::json& args)>;

    /// The four commands over app: has_shard_a, load_shard_a, save_shard_a, delete_shard_a.
    explicit CommandTable(Application app);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    /// Runs name on the calling thread. Unknown names answer "Command <name> not found";
    /// save_shard_a without a string `key` answers the argument error and touches nothing.
    CommandResult dispatch(const std::string& name, const nlohmann::json& args) const noexcept;

private:
    Application app_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace quorvant::vault
