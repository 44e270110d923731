#pragma once
/// The program from start to exit: identity, command table, the context built on the
/// 8 MiB start-up thread, the window, the event loop. Returns the exit status: 0 when the
/// window closes or the application quits, 101 when start-up or the run fails (with the
/// message on standard error).

#include "app/ports.hpp"
#include "src/assets/asset_table.hpp"

#include <functional>
#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvant::desktop {

struct RunOptions {
    const assets::AssetTable* assets = nullptr;
    /// Creates what answers the page's actions; destroyed after the event loop ends.
    std::function<std::unique_ptr<app::ViewPort>(app::HostPort&)> makeViewPort;
    /// Set only in automation builds, when started with --automation.
    void (*enableAutomation)(WebKitWebContext*, WebKitWebView*, const char*, std::function<void()>) = nullptr;
    /// Draw without compositing when no GPU is available (see host::hasGpuRenderNode).
    bool softwareDrawingWithoutGpu = true;
    /// How long a copied secret may stay on the clipboard.
    unsigned secretClipboardSeconds = 60;
};

int runDesktop(int& argc, char**& argv, const RunOptions& options);

}  // namespace quorvant::desktop
