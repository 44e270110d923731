// The command line of the real program, with no display and a fresh HOME: --help and
// --version answer and exit 0, anything unknown is a usage error (status 2), and none of
// them opens a window or writes a file.

#include "tests/host/x11_session.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace quorvant::hosttest {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::optional<int> status;
    std::string out, err;
    std::vector<std::filesystem::path> written;
};

Outcome run(const std::string& binary, const std::vector<std::string>& args) {
    const auto home = std::filesystem::temp_directory_path() /
                      ("qv-command-line-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(home);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome result;
    {
        ChildProcess program(argv, {"HOME=" + home.string(), "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                                    "XDG_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY="});
        result.status = program.waitExit(20s);
        result.out = program.standardOutput();
        result.err = program.standardError();
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) result.written.push_back(entry.path());
    std::filesystem::remove_all(home);
    return result;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutAWindowOrAFile) {
    for (const std::string binary : {QV_DESKTOP_BINARY, QV_DESKTOP_AUTOMATION_BINARY}) {
        SCOPED_TRACE(binary);
        const bool automation = binary == QV_DESKTOP_AUTOMATION_BINARY;

        const Outcome version = run(binary, {"--version"});
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "quorvant-desktop (QUORVANT) " QV_VERSION);
        EXPECT_NE(version.out.find("Co-signing service: http"), std::string::npos) << version.out;
        EXPECT_EQ(version.err, "");
        EXPECT_TRUE(version.written.empty()) << version.written.front();

        // --help wins wherever it stands, even after an option that would be refused.
        for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"--bogus", "--help"}}) {
            const Outcome help = run(binary, args);
            EXPECT_EQ(help.status, 0) << help.err;
            EXPECT_EQ(help.out.rfind("Usage: quorvant-desktop [OPTION]...\n", 0), 0u) << help.out;
            EXPECT_NE(help.out.find("--version"), std::string::npos);
            EXPECT_EQ(help.out.find("--automation") != std::string::npos, automation) << help.out;
            EXPECT_TRUE(help.written.empty()) << help.written.front();
        }
    }
}

TEST(CommandLine, AnythingUnknownIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option '-x'"},
        {{"wallet.json"}, "extra operand 'wallet.json'"},
        {{"--", "--version"}, "extra operand '--version'"},
        // The toolkit's own options are taken by the toolkit; only the unknown one is named.
        {{"--class=Wallet", "--name", "wallet", "--bogus"}, "unrecognized option '--bogus'"},
        // Automation exists only in the automation build.
        {{"--automation"}, "unrecognized option '--automation'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome r = run(QV_DESKTOP_BINARY, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("quorvant-desktop: ") + c.error +
                             "\nUsage: quorvant-desktop [OPTION]...\nTry 'quorvant-desktop --help' for more information.\n");
        EXPECT_TRUE(r.written.empty()) << r.written.front();
    }
}

}  // namespace
}  // namespace quorvant::hosttest
