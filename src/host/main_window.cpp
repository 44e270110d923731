#include "src/host/main_window.hpp"

#include "src/assets/scheme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvant::host {

namespace {

// The engine's environment variables that setEngineEnvironment() set (none the user had set).
std::vector<const char*>& engineEnvironmentSet() {
    static std::vector<const char*> names;
    return names;
}

void setIfUnset(const char* name, const char* value) {
    if (std::getenv(name) == nullptr && ::setenv(name, value, 0) == 0) {
        engineEnvironmentSet().push_back(name);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return g_ascii_tolower(a) == g_ascii_tolower(b);
           });
}

void finishWithAsset(WebKitURISchemeRequest* request, const assets::AssetTable& table) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const assets::AssetResponse answer = assets::answerRequest(table, path != nullptr ? path : "");
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, answer.mediaType.c_str());
    // The header as well as the content type: without it fetch() sees no Content-Type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

bool isAppUri(std::string_view uri) {
    const std::string origin = assets::APP_ORIGIN;
    return uri == origin || startsWith(uri, origin + "/") || startsWith(uri, origin + "?") ||
           startsWith(uri, origin + "#");
}

bool isWebUri(std::string_view uri) { return startsWith(uri, "http://") || startsWith(uri, "https://"); }

struct MainWindow::Internal {
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!isAppUri(uri ? uri : "")) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Only quorvant://localhost is served");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        finishWithAsset(request, *self->settings_.assets);
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string_view target = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAppUri(target)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Explorer and welcome links: the system browser, never this window.
        if (isWebUri(target)) {
            // The browser gets the environment without our engine settings (it may be a
            // WebKit browser itself, which should keep its JIT).
            GAppLaunchContext* launch = g_app_launch_context_new();
            for (const char* name : engineEnvironmentSet()) {
                g_app_launch_context_unsetenv(launch, name);
            }
            g_app_info_launch_default_for_uri_async(uri, launch, nullptr, nullptr, nullptr);
            g_object_unref(launch);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;  // no menu at all
    }

    static void onZoomChanged(WebKitWebView* view, GParamSpec*, gpointer) {
        if (webkit_web_view_get_zoom_level(view) != 1.0) {
            webkit_web_view_set_zoom_level(view, 1.0);
        }
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_STARTED) {
            static_cast<MainWindow*>(data)->bridge_->pageLoadStarted();
        }
    }

    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        // WebDriver answers dialogs itself; alerts and prompts keep the engine's own dialogs.
        if (self->settings_.controlledByAutomation ||
            webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
            return FALSE;
        }
        GtkWidget* prompt =
            gtk_message_dialog_new(self->window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(prompt), self->settings_.productName.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(prompt), GTK_RESPONSE_NO);
        const gint response = gtk_dialog_run(GTK_DIALOG(prompt));
        gtk_widget_destroy(prompt);
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
        return TRUE;
    }

    static gboolean onViewClose(WebKitWebView*, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        if (self->window_ != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(self->window_));
        }
        return TRUE;
    }

    static void onWindowDestroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        self->window_ = nullptr;
        self->view_ = nullptr;
        gtk_main_quit();
    }
};

MainWindow::MainWindow(WindowSettings settings) : settings_(std::move(settings)) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", settings_.webDataDir.c_str(), "base-cache-directory", settings_.webCacheDir.c_str(),
        nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    // One document that never navigates away: no page cache, small memory caches.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, assets::SCHEME, &Internal::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, assets::SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, assets::SCHEME);

    WebKitSettings* webSettings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(webSettings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(webSettings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(webSettings, FALSE);
    // What the page never uses stays off: less engine code touched, less memory held.
    webkit_settings_set_enable_page_cache(webSettings, FALSE);
    webkit_settings_set_enable_webgl(webSettings, FALSE);
    webkit_settings_set_enable_webaudio(webSettings, FALSE);
    webkit_settings_set_enable_media(webSettings, FALSE);
    webkit_settings_set_enable_mediasource(webSettings, FALSE);
    webkit_settings_set_enable_media_stream(webSettings, FALSE);
    webkit_settings_set_enable_media_capabilities(webSettings, FALSE);
    webkit_settings_set_enable_encrypted_media(webSettings, FALSE);
    webkit_settings_set_enable_webrtc(webSettings, FALSE);
    webkit_settings_set_enable_html5_database(webSettings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(webSettings, FALSE);
    if (!settings_.acceleratedDrawing) {
        webkit_settings_set_hardware_acceleration_policy(webSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", webSettings,
                                         "user-content-manager", content, "is-controlled-by-automation",
                                         settings_.controlledByAutomation ? TRUE : FALSE, nullptr));
    g_object_unref(webSettings);
    g_object_unref(content);
    // The page's own ground colour until its first frame, so the window never flashes light.
    const GdkRGBA ground{0x0b / 255.0, 0x0e / 255.0, 0x14 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &ground);
    bridge_ = std::make_unique<ViewBridge>(view_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Internal::onDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Internal::onContextMenu), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&Internal::onZoomChanged), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Internal::onLoadChanged), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&Internal::onScriptDialog), this);
    g_signal_connect(view_, "close", G_CALLBACK(&Internal::onViewClose), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, settings_.title.c_str());
    gtk_window_set_role(window_, "main");
    gtk_window_set_default_size(window_, settings_.width, settings_.height);
    gtk_window_set_resizable(window_, settings_.resizable ? TRUE : FALSE);
    if (settings_.iconRgba != nullptr) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(settings_.iconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                   nullptr, nullptr);
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&Internal::onWindowDestroy), this);
}

MainWindow::~MainWindow() {
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    g_object_unref(context_);
}

void MainWindow::load() {
    if (loading_) return;
    loading_ = true;
    webkit_web_view_set_zoom_level(view_, 1.0);
    webkit_web_view_load_uri(view_, (std::string(assets::APP_ORIGIN) + "/index.html").c_str());
}

void MainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    load();
}

void setEngineEnvironment(bool acceleratedDrawing) {
    if (!acceleratedDrawing) {
        // Without compositing nothing is handed over as GPU buffers, yet the engine would still
        // set up an EGL display in this process to probe for them: 5 MB.
        setIfUnset("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
        // Nor does this process draw with GL at all. Yet the toolkit probes GLX when it opens the
        // display, and the engine opens an EGL display to find a render node for the web
        // process when it starts one: either loads the GL driver, whose relocated tables alone
        // hold 8 MB. There is no render node (that is why we are here), so the web process is
        // told so by a device that is none, and makes its own software display as it would.
        setIfUnset("GDK_GL", "disable");
        setIfUnset("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
    }
    // The page's script is small and runs rarely: the interpreter alone is fast enough, and the
    // web process (which inherits this) then holds no JIT code or compiler, 7 MB, and no
    // writable executable memory. A value the user set is kept (to compare the two).
    setIfUnset("JSC_useJIT", "0");
}

bool hasGpuRenderNode() {
    glob_t found{};
    bool usable = false;
    if (::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc && !usable; ++i) {
            usable = ::access(found.gl_pathv[i], R_OK | W_OK) == 0;
        }
    }
    ::globfree(&found);
    return usable;
}

}  // namespace quorvant::host
