// quorvant-bare-view: the smallest GTK3 + WebKitGTK window that does what ours does at start,
// the yardstick `make bench` measures the program against. One window of the same size, one
// line of page from a custom scheme, drawn the same way as ours (no compositing without a GPU
// render node, the same ground colour). The page's only script tells the host it ran; the host
// prints when, as "first-script-us <microseconds since process entry>", and keeps running
// until its window is closed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glob.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const auto START = std::chrono::steady_clock::now();

// The splash's colour over the whole window, so the bench sees its first frame as it sees ours.
constexpr const char* PAGE =
    "<!doctype html><html><body style=\"margin:0;height:100vh;background:#13151b\">"
    "<script>webkit.messageHandlers.bench.postMessage(0)</script></body></html>";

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

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(std::strlen(PAGE)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(PAGE)), "text/html");
    g_object_unref(stream);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    static bool seen = false;
    if (seen) return;
    seen = true;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - START).count();
    std::printf("first-script-us %lld\n", static_cast<long long>(micros));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "quorvant-bare-view: cannot open the display\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", &onSchemeRequest, nullptr, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    if (!hasGpuRenderNode()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(&onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    const GdkRGBA ground{0x0b / 255.0, 0x0e / 255.0, 0x14 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &ground);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 650);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_main();
    g_object_unref(context);
    return 0;
}
