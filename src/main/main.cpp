// quorvant-desktop: the packaged front end in one window, the controller behind it.

#include "src/main/run.hpp"
#include "src/main/scaffold_view_port.hpp"

#ifdef QUORVANT_AUTOMATION
#include "src/host/automation.hpp"

#include <cstring>
#endif

int main(int argc, char** argv) {
    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    // Scaffolding until the application controller is wired in here.
    options.makeViewPort = [](quorvant::app::HostPort& host) -> std::unique_ptr<quorvant::app::ViewPort> {
        return std::make_unique<quorvant::desktop::ScaffoldViewPort>(host);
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
