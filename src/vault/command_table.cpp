/*
 * Builds a name-to-lambda map over one Application and answers each dispatch with a CommandResult.
 * Arguments are checked inside each command before any vault call, and dispatch turns every thrown
 * exception into the result's error text, so callers never see an exception.
 */
#include "src/vault/command_table.hpp"

#include "eth/secret.hpp"

namespace quorvant::vault {

namespace {

// The text names both the argument and the command, e.g. invalid args `key` for command
// `save_shard_a`: invalid type: number, expected a string.
class ArgumentError : public std::runtime_error {
public:
    ArgumentError(const std::string& command, const std::string& argument, const std::string& detail)
        : std::runtime_error("invalid args `" + argument + "` for command `" + command + "`: " + detail) {}
};

// Takes one string member by name, as the page's arguments are matched: exactly, others ignored.
std::string stringArgument(const nlohmann::json& args, const std::string& command, const std::string& name) {
    // Non-object args such as null or an array are refused like a missing member; the lookup is
    // case-sensitive, so Key does not match key.
    if (!args.is_object() || !args.contains(name)) {
        throw ArgumentError(command, name, "command " + command + " missing required key " + name);
    }
    const nlohmann::json& value = args.at(name);
    if (!value.is_string()) {
        throw ArgumentError(command, name, std::string("invalid type: ") + value.type_name() + ", expected a string");
    }
    return value.get<std::string>();
}

// An absent text becomes JSON null, not an empty string.
nlohmann::json optionalText(std::optional<std::string> text) {
    return text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr);
}

}  // namespace

// Each lambda captures this, so the table must stay where it was built; the deleted copy
// operations keep that true.
CommandTable::CommandTable(Application app) : app_(std::move(app)) {
    commands_.emplace("has_shard_a", [this](const nlohmann::json&) { return nlohmann::json(has_shard_a(app_)); });
    commands_.emplace("load_shard_a",
                      [this](const nlohmann::json&) { return optionalText(load_shard_a(app_)); });
    commands_.emplace("save_shard_a", [this](const nlohmann::json& args) {
        // The key is checked before save_shard_a runs, so a bad argument leaves the store
        // untouched.
        const eth::SecretString key(stringArgument(args, "save_shard_a", "key"));
        save_shard_a(app_, key.str());
        return nlohmann::json(nullptr);
    });
    commands_.emplace("delete_shard_a",
                      [this](const nlohmann::json&) { return nlohmann::json(delete_shard_a(app_)); });
}

// A missing name answers without running anything; a std::exception gives its what() as the text,
// and anything else thrown becomes Command <name> failed.
CommandResult CommandTable::dispatch(const std::string& name, const nlohmann::json& args) const noexcept {
    try {
        const auto found = commands_.find(name);
        if (found == commands_.end()) {
            return {"Command " + name + " not found", nullptr};
        }
        return {std::nullopt, found->second(args)};
    } catch (const std::exception& e) {
        return {std::string(e.what()), nullptr};
    } catch (...) {
        return {std::string("Command " + name + " failed"), nullptr};
    }
}

}  // namespace quorvant::vault
