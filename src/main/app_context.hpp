#pragma once
/// The application context: identity, the window table and everything the window needs,
/// prepared once on a start-up thread with an 8 MiB stack before the window opens.

#include "src/assets/asset_table.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvant::desktop {

struct Identity {
    const char* productName = "QUORVANT";
    const char* version = "0.1.0";
    const char* identifier = "com.quorvant.desktop";
    const char* packageName = "quorvant-desktop";
    const char* description = "QUORVANT Desktop Native Client";
    const char* authors = "QUORVANT";
};

/// The one window, `main`.
struct WindowSpec {
    const char* label = "main";
    const char* title = "QUORVANT - Robinhood Chain";
    const char* page = "index.html";
    int width = 900;
    int height = 650;
    bool resizable = true;
};

struct AppContext {
    Identity identity;
    WindowSpec window;
    const assets::AssetTable* assets = nullptr;
    std::string contentSecurityPolicy;
    std::array<std::uint8_t, 32 * 32 * 4> iconRgba{};  // the 32 × 32 window icon
};

/// Builds the context over an asset table; throws when the table cannot serve the page.
AppContext buildContext(const assets::AssetTable& table);

inline constexpr std::size_t STARTUP_STACK_SIZE = 8u * 1024u * 1024u;

/// Runs task on a new thread with an 8 MiB stack, named "app-context", and waits for it.
/// Returns nothing on success, else the failure's text; throws std::system_error when the
/// thread cannot be created.
std::optional<std::string> runOnStartupThread(const std::function<void()>& task);

}  // namespace quorvant::desktop
