/*
 * Prepares the application context and runs start-up work on a thread of its own. buildContext
 * checks that the asset table has a page that decompresses, takes the content security policy from
 * the table and copies the linked-in icon pixels, throwing runtime_error at each failure.
 * runOnStartupThread starts one pthread with STARTUP_STACK_SIZE, joins it at once, and turns an
 * exception thrown there into text for the caller.
 */
#include "src/main/app_context.hpp"

#include "src/assets/scheme.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

// The window icon's pixels, generated from icons/32x32.rgba at build time.
extern "C" const std::uint8_t QUORVANT_ICON_RGBA[];
extern "C" const std::size_t QUORVANT_ICON_RGBA_SIZE;

namespace quorvant::desktop {

namespace {

// Lives on the caller's stack; this is sound only because the caller joins before returning.
struct StartupTask {
    const std::function<void()>* task;
    std::exception_ptr failure;
};

// Catches everything, since an exception leaving a thread function ends the process; the failure
// is carried back through startup->failure instead.
void* runTask(void* data) {
    auto* startup = static_cast<StartupTask*>(data);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        (*startup->task)();
    } catch (...) {
        startup->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

AppContext buildContext(const assets::AssetTable& table) {
    AppContext context;
    // The page is looked up with a leading slash, e.g. "/index.html".
    const assets::Asset* page = table.find(std::string("/") + context.window.page);
    if (page == nullptr) {
        throw std::runtime_error("the packaged interface has no index.html");
    }
    if (!assets::decompress(*page)) {
        throw std::runtime_error("the packaged index.html does not decompress");
    }
    context.assets = &table;
    context.contentSecurityPolicy = assets::contentSecurityPolicy(table);
    // The linked data must be exactly 32 × 32 × 4 = 4096 bytes before the copy, or the call
    // throws.
    if (QUORVANT_ICON_RGBA_SIZE != context.iconRgba.size()) {
        throw std::runtime_error("the window icon is not 32 x 32 RGBA pixels");
    }
    std::memcpy(context.iconRgba.data(), QUORVANT_ICON_RGBA, context.iconRgba.size());
    return context;
}

std::optional<std::string> runOnStartupThread(const std::function<void()>& task) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STARTUP_STACK_SIZE);
    StartupTask startup{&task, nullptr};
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &runTask, &startup);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        // The code is pthread_create's return value.
        throw std::system_error(created, std::generic_category(), "unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    if (!startup.failure) {
        return std::nullopt;
    }
    // Rethrowing is how what() is read; anything not derived from std::exception gets the fixed
    // text.
    try {
        std::rethrow_exception(startup.failure);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown failure");
    }
}

}  // namespace quorvant::desktop
