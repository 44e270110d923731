#include "src/host/main_thread.hpp"

#include "net/text.hpp"

#include <glib.h>

#include <exception>
#include <iostream>

namespace quorvant::host {

namespace {

// An exception must not leave a GLib callback: it would end the program. One piece of work
// that fails is logged and the rest go on.
gboolean runWork(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (const std::exception& e) {
        std::cerr << "error Main thread task failed: " << net::validUtf8(e.what()) << std::endl;
    } catch (...) {
        std::cerr << "error Main thread task failed: unknown exception" << std::endl;
    }
    return G_SOURCE_REMOVE;
}

void dropWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void runOnMainThread(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &runWork, new std::function<void()>(std::move(work)), &dropWork);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace quorvant::host
