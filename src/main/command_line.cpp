/*
 * Reads the command line in three passes. The first scan looks for --help or --version before
 * anything else. GLib option parsing with the toolkit's group follows, taking the options it
 * recognises out of argv. A last scan of what remains allows only --automation when compiled in
 * and treats anything else as a usage error. The help, version and usage-error texts are built
 * from the identity and the built-in endpoints.
 */
#include "src/main/command_line.hpp"

#include "chain/network.hpp"
#include "config/endpoints.hpp"
#include "platform/data_dir.hpp"
#include "src/main/app_context.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <string_view>

namespace quorvant::desktop {

namespace {

// Default-constructed, so every name and the version come from Identity's defaults.
const Identity IDENTITY;

}  // namespace

CommandLine readCommandLine(int& argc, char**& argv, bool automationCompiledIn) {
    CommandLine result;
    // --help and --version win wherever they stand (up to "--"), before the toolkit sees anything.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Stopping at "--" makes a later "--help" an operand, which the last scan reports as an
        // extra operand.
        if (arg == "--") break;
        if (arg == "--help" || arg == "--version") {
            result.action = arg == "--help" ? CommandLine::Action::Help : CommandLine::Action::Version;
            return result;
        }
    }

    g_set_prgname(IDENTITY.packageName);
    GOptionContext* context = g_option_context_new(nullptr);
    // Help is off because --help was handled above. Unknown options stay in argv for the last
    // scan.
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_ignore_unknown_options(context, TRUE);
    // FALSE keeps option parsing from opening the default display.
    g_option_context_add_group(context, gtk_get_option_group(FALSE));
    GError* error = nullptr;
    const bool parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        result.action = CommandLine::Action::UsageError;
        // The message is copied into the string before g_clear_error frees the error.
        result.error = error != nullptr ? error->message : "cannot read the command line";
        g_clear_error(&error);
        return result;
    }

    // After "--", every remaining argument is an operand and each is an error: "-- x" gives "extra
    // operand 'x'". A lone "-" is an operand too, because of the size check.
    bool operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!operands && arg == "--") {
            operands = true;
        } else if (!operands && automationCompiledIn && arg == "--automation") {
            result.automation = true;
        } else if (!operands && arg.size() > 1 && arg[0] == '-') {
            result.action = CommandLine::Action::UsageError;
            // "--foo" gives "unrecognized option '--foo'", and "-x" gives "invalid option '-x'".
            result.error = (arg[1] == '-' ? "unrecognized option '" : "invalid option '") + std::string(arg) + "'";
            return result;
        } else {
            result.action = CommandLine::Action::UsageError;
            result.error = "extra operand '" + std::string(arg) + "'";
            return result;
        }
    }
    return result;
}

std::string helpText(bool automationCompiledIn) {
    std::string text = std::string("Usage: ") + IDENTITY.packageName + " [OPTION]...\n" +
                       "A self-custody wallet for Robinhood Chain in one window: funds in a 2-of-3 smart account\n"
                       "held by this computer, a co-signing service and an offline recovery key.\n"
                       "\n"
                       "      --help        display this help and exit\n"
                       "      --version     output version information and the endpoints built in, and exit\n";
    // The line is listed only when --automation is built in, matching what readCommandLine
    // accepts.
    if (automationCompiledIn) {
        text += "      --automation  let a WebDriver session drive the window (test builds only)\n";
    }
    text += std::string("\n") +
            "The toolkit's standard options (--display, --class, --name, --gtk-module, ...) are accepted.\n"
            "The wallet's data lives in $XDG_DATA_HOME/" + platform::APP_IDENTIFIER + " (by default ~/.local/share/" +
            platform::APP_IDENTIFIER + ");\n"
            "the key that seals it is kept by the desktop's keyring (Secret Service).\n";
    return text;
}

// Prints the package and product names with the version, then the network with its chain id,
// followed by one line each for the co-signing service, the JSON-RPC, explorer and price
// endpoints.
std::string versionText() {
    return std::string(IDENTITY.packageName) + " (" + IDENTITY.productName + ") " + IDENTITY.version + "\n" +
           "Network: " + chain::NETWORK.name + " (chain id " + std::to_string(chain::NETWORK.chainId) + ")\n" +
           "Co-signing service: " + config::SERVICE_BASE_URL + "\n" +
           "JSON-RPC: " + config::RPC_URL + "\n" +
           "Explorer: " + config::EXPLORER_BASE_URL + "\n" +
           "Price API: " + config::PRICE_API_BASE_URL + "\n";
}

// For error "x", the text is "quorvant-desktop: x", then the usage line, then a hint to run
// --help.
std::string usageErrorText(const std::string& error) {
    const std::string name = IDENTITY.packageName;
    return name + ": " + error + "\n" + "Usage: " + name + " [OPTION]...\n" + "Try '" + name +
           " --help' for more information.\n";
}

}  // namespace quorvant::desktop
