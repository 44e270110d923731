#include "src/host/gtk_host_port.hpp"

#include "src/host/main_thread.hpp"
#include "src/vault/invoke_host.hpp"

#include <gtk/gtk.h>
#include <sodium.h>

namespace quorvant::host {

asio::awaitable<nlohmann::json> GtkHostPort::invoke(std::string name, nlohmann::json args) {
    return vault::invokeHost(g_main_context_default(), table_, std::move(name), std::move(args));
}

void GtkHostPort::copyToClipboard(std::string text) {
    runOnMainThread([text = std::move(text)]() mutable {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
        // The text may be a key; GTK keeps its own copy.
        sodium_memzero(text.data(), text.size());
    });
}

void GtkHostPort::publish(nlohmann::json patch) {
    runOnMainThread([this, patch = std::move(patch)]() mutable { bridge_.publish(std::move(patch)); });
}

}  // namespace quorvant::host
