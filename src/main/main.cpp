// quorvant-desktop: the packaged front end in one window, the controller behind it.

#include "app/controller.hpp"
#include "src/main/run.hpp"

#ifdef QUORVANT_AUTOMATION
#include "src/host/automation.hpp"

#include <cstring>
#endif

int main(int argc, char** argv) {
    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    // The controller runs on its own interface thread; destroying it stops it.
    options.makeViewPort = [](quorvant::app::HostPort& host) -> std::unique_ptr<quorvant::app::ViewPort> {
        auto controller = std::make_unique<quorvant::app::Controller>(host);
        controller->start();
        return controller;
    };
#ifdef QUORVANT_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            options.enableAutomation = &quorvant::host::enableAutomation;
        }
    }
#endif
    return quorvant::desktop::runDesktop(argc, argv, options);
}
