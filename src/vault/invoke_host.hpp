#pragma once
/// invokeHost for the controller: the call is posted to the main thread (the thread running
/// mainContext), run there through the command table, and the awaiting coroutine resumes on
/// its own executor (the interface loop) with the JSON result, or a std::runtime_error whose
/// what() is exactly the command's failure text.

#include "src/vault/command_table.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

typedef struct _GMainContext GMainContext;

namespace quorvant::vault {

/// mainContext and table must outlive the call.
asio::awaitable<nlohmann::json> invokeHost(GMainContext* mainContext, const CommandTable& table, std::string name,
                                           nlohmann::json args);

}  // namespace quorvant::vault
