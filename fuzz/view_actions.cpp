// Calls from the page as the view bridge receives them, one JSON text per line: `set` and every
// action, with any arguments, into a controller whose peers are not there. Whatever comes in,
// every reply and every state patch must still be writable as strict JSON.

#include "app/controller.hpp"
#include "app/key_value_store.hpp"
#include "app/view_message.hpp"
#include "fuzz/check.hpp"
#include "net/loop.hpp"
#include "platform/credential_store.hpp"
#include "src/vault/command_table.hpp"

#include <asio/io_context.hpp>

#include <filesystem>
#include <unistd.h>

using namespace quorvant;

namespace {

// nlohmann's dump throws type_error when a string holds invalid UTF-8, and that throw is turned
// into an aborting broken promise.
void requireWritable(const nlohmann::json& value, const char* what) {
    try {
        (void)value.dump();
    } catch (const nlohmann::json::type_error&) {
        fuzz::require(false, what);
    }
}

// Host that runs the vault command table in-process; the clipboard does nothing and every
// published patch is checked for strict JSON.
class FuzzHost final : public app::HostPort {
public:
    // dir_ and credentials_ are declared before table_, so both are built before the table's
    // application uses them; the lambda captures its own copy of the path.
    explicit FuzzHost(std::filesystem::path dir)
        : dir_(std::move(dir)),
          credentials_(platform::makeMemoryStore()),
          table_(vault::Application{[d = dir_] { return d; }, credentials_.get()}) {}

    // A dispatch error is rethrown as runtime_error, so the controller sees a failed call;
    // otherwise the dispatched value is the result.
    asio::awaitable<nlohmann::json> invoke(std::string name, nlohmann::json args) override {
        auto result = table_.dispatch(name, args);
        if (result.error) throw std::runtime_error(*result.error);
        co_return result.value;
    }
    void copyToClipboard(std::string, bool) override {}
    void publish(nlohmann::json patch) override { requireWritable(patch, "a state patch is strict JSON"); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<platform::CredentialStore> credentials_;
    vault::CommandTable table_;
};

}  // namespace

// Splits the input into lines, keeps at most 8 that read as view messages, and drives each through
// one controller, checking that every call gets exactly one writable reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("quorvant-fuzz-view-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    // Removing the shard file makes each input start with no vault, so earlier inputs cannot
    // change this one's replies.
    std::filesystem::remove(dir / "shard_a.vault");

    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<app::ViewMessage> calls;
    // The <= reads the last piece even when empty. For "a\nb" (size 3): end 1 gives "a" and start
    // 2; then end is npos, so 3, giving "b" and start 4, which ends the loop.
    for (std::size_t start = 0; start <= text.size() && calls.size() < 8;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto message = app::readViewMessage(text.substr(start, end - start))) calls.push_back(std::move(*message));
        start = end + 1;
    }
    // With no parsed call there is nothing to drive.
    if (calls.empty()) return 0;

    asio::io_context io;
    FuzzHost host(dir);
    app::Settings settings;
    // Nothing listens there: every request fails at once, as with no network.
    settings.serviceBaseUrl = "http://127.0.0.1:9";
    settings.rpcUrl = "http://127.0.0.1:9/";
    settings.priceApiBaseUrl = "http://127.0.0.1:9";
    settings.explorerBaseUrl = "http://127.0.0.1:9/explorer";
    settings.store = std::make_shared<app::MemoryKeyValueStore>();
    // A manual clock, so timers move only when the target advances it.
    auto clock = std::make_shared<net::ManualClock>(1'760'000'000'000);
    settings.clock = clock;
    // Every log line must be valid UTF-8 and at most 4 * 4001 bytes.
    settings.log = [](const std::string& line) { fuzz::requireText(line, 4 * 4001, "a log line"); };
    {
        app::Controller controller(host, settings, io);
        for (auto& call : calls) {
            bool replied = false;
            // A second run of this callback, a refusal that is not UTF-8 or a reply that will not
            // dump aborts.
            controller.call(call.action, std::move(call.args), [&](std::optional<std::string> error, nlohmann::json result) {
                fuzz::require(!replied, "one reply per call");
                replied = true;
                if (error) fuzz::require(net::validUtf8(*error) == *error, "a refusal is text");
                requireWritable(result, "a reply is strict JSON");
            });
            // poll runs only ready handlers and leaves the context stopped when work runs out, so
            // restart comes before each poll. Four turns let handlers posted by earlier handlers
            // run.
            for (int turn = 0; turn < 4; ++turn) {
                io.restart();
                io.poll();
            }
            // The reply must have arrived within these turns, with no time passing.
            fuzz::require(replied, "every call is answered in its turn");
            // One simulated second, then a poll, lets timers due within that second fire before
            // the next call.
            clock->advance(1000);
            io.restart();
            io.poll();
        }
        // Stopped inside the block, so the controller is torn down while io still exists.
        controller.stop();
    }
    return 0;
}
