#include "src/host/main_thread.hpp"

#include <glib.h>

namespace quorvant::host {

namespace {

gboolean runWork(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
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
