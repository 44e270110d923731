#include "src/main/run.hpp"

#include "platform/data_dir.hpp"
#include "src/host/gtk_host_port.hpp"
#include "src/host/main_window.hpp"
#include "src/main/app_context.hpp"
#include "src/main/hardening.hpp"
#include "src/vault/command_table.hpp"

#include <gtk/gtk.h>

#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <system_error>

namespace quorvant::desktop {

namespace {

constexpr int FAILURE_STATUS = 101;

int runFailed(const std::string& detail) {
    std::cerr << "error while running QUORVANT desktop application: " << detail << std::endl;
    return FAILURE_STATUS;
}

std::filesystem::path cacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / platform::APP_IDENTIFIER;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache" / platform::APP_IDENTIFIER;
    }
    throw std::runtime_error("unknown path");
}

}  // namespace

int runDesktop(int& argc, char**& argv, const RunOptions& options) {
    // Before the first thread: a few threads, each with an arena of its own, would keep
    // megabytes of free heap the process never gives back.
    ::mallopt(M_ARENA_MAX, 2);
    // Before any key can be in memory.
    if (auto failed = hardenProcess()) {
        std::cerr << "warning Process hardening failed: " << *failed << std::endl;
    }
    // 1. The builder with the toolkit's defaults, named after the product.
    const Identity identity;
    g_set_prgname(identity.packageName);
    g_set_application_name(identity.productName);

    // 2. The command table.
    vault::CommandTable commands(vault::desktopApplication());

    // 3. The context, on its own thread with an 8 MiB stack.
    AppContext context;
    std::optional<std::string> failure;
    try {
        failure = runOnStartupThread([&] { context = buildContext(*options.assets); });
    } catch (const std::system_error&) {
        std::cerr << "unable to create thread with 8MiB stack" << std::endl;
        return FAILURE_STATUS;
    }
    if (failure) {
        std::cerr << "failed to build the QUORVANT application context during creation: " << *failure << std::endl;
        return FAILURE_STATUS;
    }

    // 4. The window and the event loop.
    if (options.enableAutomation == nullptr) {
        // Nothing may attach to the web engine's inspector outside automation.
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    const bool acceleratedDrawing = !options.softwareDrawingWithoutGpu || host::hasGpuRenderNode();
    host::setEngineEnvironment(acceleratedDrawing);
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        return runFailed(display != nullptr && display[0] != '\0' ? std::string("cannot open display ") + display
                                                                   : std::string("no display to open (DISPLAY is not set)"));
    }
    try {
        host::WindowSettings settings;
        settings.productName = identity.productName;
        settings.title = context.window.title;
        settings.width = context.window.width;
        settings.height = context.window.height;
        settings.resizable = context.window.resizable;
        settings.iconRgba = context.iconRgba.data();
        settings.assets = context.assets;
        settings.webDataDir = platform::appDataDir() / "webkit";
        settings.webCacheDir = cacheDir() / "webkit";
        settings.controlledByAutomation = options.enableAutomation != nullptr;
        settings.acceleratedDrawing = acceleratedDrawing;

        host::MainWindow window(settings);
        if (options.enableAutomation == nullptr) {
            // The web engine's processes start now, while the controller starts and the window maps.
            window.load();
        }
        host::GtkHostPort hostPort(commands, window.bridge(), options.secretClipboardSeconds);
        std::unique_ptr<app::ViewPort> viewPort = options.makeViewPort(hostPort);
        window.bridge().setViewPort(viewPort.get());
        if (options.enableAutomation != nullptr) {
            // The session's browsing context is our view; it opens when the session asks.
            options.enableAutomation(window.webContext(), window.webView(), identity.productName,
                                     [&window] { window.show(); });
        } else {
            window.show();
        }
        gtk_main();
        // 5. The window is gone: stop the interface loop before anything it uses.
        window.bridge().setViewPort(nullptr);
        viewPort.reset();
    } catch (const std::exception& e) {
        return runFailed(e.what());
    }
    return 0;
}

}  // namespace quorvant::desktop
