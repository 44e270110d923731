// Start-up benchmark build: the real program, which prints the time from process entry to
// the page's first view call ("ready", made by the page's script) and then quits.

#include "app/controller.hpp"
#include "src/host/main_thread.hpp"
#include "src/main/run.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

namespace {

const auto START = std::chrono::steady_clock::now();

class FirstCallProbe final : public quorvant::app::ViewPort {
public:
    explicit FirstCallProbe(quorvant::app::HostPort& host) : inner_(host) { inner_.start(); }
    void call(std::string action, nlohmann::json args, Reply reply) override {
        if (!seen_) {
            seen_ = true;
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - START).count();
            std::printf("first-view-call-us %lld %s\n", static_cast<long long>(micros), action.c_str());
            std::fflush(stdout);
            quorvant::host::runOnMainThread([] { gtk_main_quit(); });
        }
        inner_.call(std::move(action), std::move(args), std::move(reply));
    }

private:
    quorvant::app::Controller inner_;
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    options.makeViewPort = [](quorvant::app::HostPort& host) -> std::unique_ptr<quorvant::app::ViewPort> {
        return std::make_unique<FirstCallProbe>(host);
    };
    return quorvant::desktop::runDesktop(argc, argv, options);
}
