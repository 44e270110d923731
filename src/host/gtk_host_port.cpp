#include "src/host/gtk_host_port.hpp"

#include "eth/secret.hpp"

#include "src/host/main_thread.hpp"
#include "src/vault/invoke_host.hpp"

#include <gtk/gtk.h>

namespace quorvant::host {

asio::awaitable<nlohmann::json> GtkHostPort::invoke(std::string name, nlohmann::json args) {
    return vault::invokeHost(g_main_context_default(), table_, std::move(name), std::move(args));
}

namespace {

// The secret the clipboard serves while this program owns it; main thread only.
struct HeldSecret {
    eth::SecretString text;
    unsigned generation = 0;
};

HeldSecret* heldSecret = nullptr;
unsigned secretGeneration = 0;

constexpr guint TEXT_TARGET = 1;
constexpr guint HINT_TARGET = 2;
// KDE's Klipper, and the clipboard managers that follow it, keep no history of an offer that
// carries this target with the value "secret".
constexpr const char* PASSWORD_MANAGER_HINT = "x-kde-passwordManagerHint";

void serveSecret(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
    if (heldSecret == nullptr) return;
    if (info == HINT_TARGET) {
        static const char HINT[] = "secret";
        gtk_selection_data_set(data, gdk_atom_intern_static_string(PASSWORD_MANAGER_HINT), 8,
                               reinterpret_cast<const guchar*>(HINT), sizeof HINT - 1);
    } else {
        gtk_selection_data_set_text(data, heldSecret->text.c_str(), static_cast<gint>(heldSecret->text.size()));
    }
}

// Another owner took the clipboard, or it was cleared: the secret is wiped here.
void dropSecret(GtkClipboard*, gpointer) {
    delete heldSecret;
    heldSecret = nullptr;
}

gboolean expireSecret(gpointer generation) {
    if (heldSecret != nullptr && heldSecret->generation == GPOINTER_TO_UINT(generation)) {
        gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    }
    return G_SOURCE_REMOVE;
}

void offerSecret(std::string& text, unsigned seconds) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, TEXT_TARGET);
    gtk_target_list_add(list, gdk_atom_intern_static_string(PASSWORD_MANAGER_HINT), 0, HINT_TARGET);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // Taking the clipboard drops whatever secret it held before (dropSecret runs first).
    if (gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), &serveSecret, &dropSecret,
                                    nullptr)) {
        heldSecret = new HeldSecret{eth::SecretString(std::string_view(text)), ++secretGeneration};
        g_timeout_add_seconds(seconds, &expireSecret, GUINT_TO_POINTER(heldSecret->generation));
    }
    gtk_target_table_free(targets, count);
}

}  // namespace

void GtkHostPort::copyToClipboard(std::string text, bool secret) {
    runOnMainThread([text = std::move(text), secret, seconds = secretSeconds_]() mutable {
        if (secret) {
            offerSecret(text, seconds);
        } else {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                                   static_cast<gint>(text.size()));
        }
        // GTK (or the held secret) keeps its own copy.
        eth::wipe(text);
    });
}

void GtkHostPort::publish(nlohmann::json patch) {
    runOnMainThread([this, patch = std::move(patch)]() mutable { bridge_.publish(std::move(patch)); });
}

}  // namespace quorvant::host
