#pragma once
/// The one window: GTK3 + WebKitGTK 4.1, the page at quorvant://localhost from the asset
/// table (a secure, CORS-enabled scheme), website data in fixed folders, sandbox on, no
/// developer extras, no context menu, zoom held at 1, navigation kept on the app origin
/// (http(s) links open in the system browser), and window.confirm answered by a native
/// modal dialog. Closing the window quits the main loop.

#include "src/assets/asset_table.hpp"
#include "src/host/view_bridge.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvant::host {

struct WindowSettings {
    std::string productName;                // names the dialogs
    std::string title;
    int width = 0;
    int height = 0;
    bool resizable = true;
    const std::uint8_t* iconRgba = nullptr;  // 32 × 32 RGBA
    const assets::AssetTable* assets = nullptr;
    std::filesystem::path webDataDir;       // the page's storage, the same every run
    std::filesystem::path webCacheDir;
    bool controlledByAutomation = false;    // a WebDriver session drives the view
    bool acceleratedDrawing = true;         // false: the engine draws without compositing
};

/// Whether a GPU render node is open to this user. Without one the engine composites in
/// software (llvmpipe), which on a two-core machine doubles the time to the first frame
/// (3.1 s against 1.0 s under Xvfb); drawing without compositing loses only the blur behind
/// dialogs and notices.
bool hasGpuRenderNode();

/// Sets what the toolkit and the web engine read from the environment (the engine's processes
/// inherit it): no GL in this process and no GPU buffer probing when drawing without
/// compositing, JavaScript interpreted only. Call before any thread starts (setenv is not safe
/// beside getenv in another thread). Variables the user set are kept; the ones set here are
/// left out of the system browser's environment.
void setEngineEnvironment(bool acceleratedDrawing);

class MainWindow {
public:
    /// Creates the web context, the view and the window; nothing is shown yet.
    explicit MainWindow(WindowSettings settings);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Starts loading the page, which launches the web engine's processes; the rest of start-up
    /// then overlaps with theirs. No call of the page reaches the bridge before the main loop
    /// runs, so the view port may be set after this.
    void load();
    /// Shows and focuses the window, and loads the page unless load() already did.
    void show();

    ViewBridge& bridge() { return *bridge_; }
    WebKitWebContext* webContext() const { return context_; }
    WebKitWebView* webView() const { return view_; }
    GtkWindow* window() const { return window_; }

    struct Internal;

private:
    WindowSettings settings_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    std::unique_ptr<ViewBridge> bridge_;
    bool loading_ = false;
};

/// Whether uri is on the app origin (quorvant://localhost).
bool isAppUri(std::string_view uri);

/// Whether uri is an http or https address (the only kind handed to the system browser).
bool isWebUri(std::string_view uri);

}  // namespace quorvant::host
