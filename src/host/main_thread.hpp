#pragma once
/// Work handed to the GTK main thread from any thread: queued on the default main context,
/// run in order, never run in place. Work that throws is logged to standard error and the
/// queue goes on.

#include <functional>

namespace quorvant::host {

void runOnMainThread(std::function<void()> work);

}  // namespace quorvant::host
