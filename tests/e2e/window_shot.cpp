// quorvant-window-shot: saves a window, found by its title, as a PNG again and again, so a
// program running under Xvfb can be watched. The picture is replaced whole (written beside
// it, then renamed), never seen half written.
// Usage: quorvant-window-shot --title TEXT --out FILE.png [--every-ms N] [--once]

#include "tests/host/x11_session.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

int usage() {
    std::cerr << "usage: quorvant-window-shot --title TEXT --out FILE.png [--every-ms N] [--once]\n";
    return 2;
}

// The window may close between finding and capturing it; that capture is skipped, the
// program goes on.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    std::string title;
    std::filesystem::path out;
    long everyMs = 2000;
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--title" && hasValue) {
            title = argv[++i];
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--every-ms" && hasValue) {
            char* end = nullptr;
            everyMs = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || everyMs < 100) return usage();
        } else if (arg == "--once") {
            once = true;
        } else {
            return usage();
        }
    }
    if (title.empty() || out.empty() || out.extension() != ".png") return usage();

    XSetErrorHandler(ignoreXError);
    std::unique_ptr<quorvant::hosttest::X11Session> x;
    try {
        x = std::make_unique<quorvant::hosttest::X11Session>();
    } catch (const std::exception& e) {
        std::cerr << "quorvant-window-shot: " << e.what() << "\n";
        return 1;
    }
    const std::filesystem::path partial = out.string() + ".partial";
    for (;;) {
        try {
            if (const auto window = x->findWindow(title)) {
                x->capture(*window).savePng(partial);
                std::filesystem::rename(partial, out);
                if (once) return 0;
            }
        } catch (const std::exception& e) {
            std::cerr << "quorvant-window-shot: " << e.what() << "\n";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}
