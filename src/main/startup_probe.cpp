// Start-up benchmark build: the real program, which prints the time from process entry to
// the page's first view call ("ready", made by the page's script) and then quits; with
// --keep-running as its first argument it goes on as the program does (the side-by-side bench
// watches its first frame and its memory after that).

#include "app/controller.hpp"
#include "src/host/main_thread.hpp"
#include "src/main/run.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const auto START = std::chrono::steady_clock::now();

class FirstCallProbe final : public quorvant::app::ViewPort {
public:
    FirstCallProbe(quorvant::app::HostPort& host, bool keepRunning) : inner_(host), keepRunning_(keepRunning) {
        inner_.start();
    }
    void call(std::string action, nlohmann::json args, Reply reply) override {
        if (!seen_) {
            seen_ = true;
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - START).count();
            std::printf("first-view-call-us %lld %s\n", static_cast<long long>(micros), action.c_str());
            std::fflush(stdout);
            if (!keepRunning_) quorvant::host::runOnMainThread([] { gtk_main_quit(); });
        }
        inner_.call(std::move(action), std::move(args), std::move(reply));
    }

private:
    quorvant::app::Controller inner_;
    bool keepRunning_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const bool keepRunning = argc > 1 && std::strcmp(argv[1], "--keep-running") == 0;
    if (keepRunning) {
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    options.makeViewPort = [keepRunning](quorvant::app::HostPort& host) -> std::unique_ptr<quorvant::app::ViewPort> {
        return std::make_unique<FirstCallProbe>(host, keepRunning);
    };
    return quorvant::desktop::runDesktop(argc, argv, options);
}
