#pragma once
/// The program's command line, read before anything else starts. --help and --version are
/// answered without a display and without touching the data folder; the toolkit's own
/// options (--display, --class, ...) are left for it; anything else is a usage error.

#include <string>

namespace quorvant::desktop {

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    /// --automation was given (accepted only where automation is compiled in).
    bool automation = false;
    /// For a usage error: what was wrong, e.g. "unrecognized option '--x'".
    std::string error;
};

/// Exit status of a usage error.
inline constexpr int USAGE_STATUS = 2;

/// Reads argv and removes the toolkit's options from it. Names the program first: the
/// toolkit takes the window's class from that name while it reads its options.
CommandLine readCommandLine(int& argc, char**& argv, bool automationCompiledIn);

std::string helpText(bool automationCompiledIn);
/// The GNU first line "quorvant-desktop (QUORVANT) 0.1.0", then the endpoints built in.
std::string versionText();
/// The error, the usage line and where to read more, for standard error.
std::string usageErrorText(const std::string& error);

}  // namespace quorvant::desktop
