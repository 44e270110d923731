// The host over a small test page (tests/host/page) with a ViewPort that exercises every
// host seam: replies, publish before and after "ready", host commands through invokeHost,
// the clipboard, and the answer of a native confirm dialog (printed on standard output).

#include "src/host/automation.hpp"
#include "src/main/run.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using nlohmann::json;
using quorvant::app::HostPort;
using quorvant::app::ViewPort;

class FixtureViewPort final : public ViewPort {
public:
    explicit FixtureViewPort(HostPort& host) : host_(host), work_(asio::make_work_guard(loop_)) {
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~FixtureViewPort() override {
        work_.reset();
        loop_.stop();
        thread_.join();
    }

    void call(std::string action, json args, Reply reply) override {
        asio::post(loop_, [this, action = std::move(action), args = std::move(args), reply = std::move(reply)]() mutable {
            handle(action, std::move(args), std::move(reply));
        });
    }

private:
    static asio::awaitable<void> invoke(HostPort& host, json args, Reply reply) {
        try {
            std::string name = args.value("name", "");
            json commandArgs = args.value("args", json::object());
            json result = co_await host.invoke(std::move(name), std::move(commandArgs));
            reply(std::nullopt, {{"result", result}});
        } catch (const std::runtime_error& e) {
            reply(std::string(e.what()), nullptr);
        }
    }

    void handle(const std::string& action, json args, Reply reply) {
        if (action == "ready") {
            // The confirm test asks the page to raise window.confirm once it is ready.
            const bool askConfirm = std::getenv("QV_FIXTURE_CONFIRM") != nullptr;
            // Reaches the main thread before the answer: held, then delivered right after it.
            host_.publish({{"early", true}});
            reply(std::nullopt, {{"greeting", "hello"}, {"askConfirm", askConfirm}});
            host_.publish({{"afterReady", 1}});
        } else if (action == "echo") {
            reply(std::nullopt, args);
        } else if (action == "publish") {
            host_.publish(args);
            reply(std::nullopt, true);
        } else if (action == "invoke") {
            asio::co_spawn(loop_, invoke(host_, std::move(args), std::move(reply)), asio::detached);
        } else if (action == "copy") {
            host_.copyToClipboard(args.value("text", ""), args.value("secret", false));
            reply(std::nullopt, nullptr);
        } else if (action == "drop") {
            // A port that loses its reply: the host must still answer the page.
        } else if (action == "answer") {
            std::printf("confirmed %s\n", args.value("confirmed", false) ? "true" : "false");
            std::fflush(stdout);
            reply(std::nullopt, nullptr);
        } else {
            reply("Command " + action + " not found", nullptr);
        }
    }

    HostPort& host_;
    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    quorvant::desktop::RunOptions options;
    options.assets = &quorvant::assets::packagedAssets();
    // The engine's own drawing: with compositing off, a WebDriver screenshot of a page that
    // never changes waits for a frame that never comes.
    options.softwareDrawingWithoutGpu = false;
    // The clipboard test waits for a secret to be taken off again, not a whole minute.
    if (const char* seconds = std::getenv("QV_FIXTURE_SECRET_CLIPBOARD_SECONDS")) {
        options.secretClipboardSeconds = static_cast<unsigned>(std::strtoul(seconds, nullptr, 10));
    }
    options.makeViewPort = [](HostPort& host) -> std::unique_ptr<ViewPort> {
        return std::make_unique<FixtureViewPort>(host);
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.enableAutomation = &quorvant::host::enableAutomation;
    }
    return quorvant::desktop::runDesktop(argc, argv, options);
}
