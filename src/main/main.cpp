// quorvant-desktop: the packaged front end in one window, the controller behind it.

#include "app/controller.hpp"
#include "src/main/command_line.hpp"
#include "src/main/run.hpp"

#ifdef QUORVANT_AUTOMATION
#include "src/host/automation.hpp"
#endif

#include <iostream>

namespace {

#ifdef QUORVANT_AUTOMATION
constexpr bool AUTOMATION_COMPILED_IN = true;
#else
constexpr bool AUTOMATION_COMPILED_IN = false;
#endif

// GNU: a help or version text that cannot be written is a failure.
int answer(const std::string& text) {
    std::cout << text << std::flush;
    return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using quorvant::desktop::CommandLine;
    const CommandLine commandLine = quorvant::desktop::readCommandLine(argc, argv, AUTOMATION_COMPILED_IN);
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            return answer(quorvant::desktop::helpText(AUTOMATION_COMPILED_IN));
        case CommandLine::Action::Version:
            return answer(quorvant::desktop::versionText());
        case CommandLine::Action::UsageError:
            std::cerr << quorvant::desktop::usageErrorText(commandLine.error);
            return quorvant::desktop::USAGE_STATUS;
        case CommandLine::Action::Run:
            break;
    }

    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    // The controller runs on its own interface thread; destroying it stops it.
    options.makeViewPort = [](quorvant::app::HostPort& host) -> std::unique_ptr<quorvant::app::ViewPort> {
        auto controller = std::make_unique<quorvant::app::Controller>(host);
        controller->start();
        return controller;
    };
#ifdef QUORVANT_AUTOMATION
    if (commandLine.automation) {
        options.enableAutomation = &quorvant::host::enableAutomation;
    }
#endif
    return quorvant::desktop::runDesktop(argc, argv, options);
}
