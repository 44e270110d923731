/*
 * Runs invokeHost between two threads: a GLib main loop on its own thread plays the GTK main
 * thread, and an asio io_context on the test thread plays the interface loop. The first test
 * checks which thread each side runs on and what results and errors come back; the second spawns
 * many calls at once and counts their answers. loop.run() returning means every pending call was
 * answered, since each call's work guard holds the loop open until its answer is posted.
 */
#include "src/vault/invoke_host.hpp"

#include "src/vault/test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvant::vault {
namespace {

using nlohmann::json;

// A stand-in for the GTK main thread: a GLib main loop on its own thread.
class MainThread {
public:
    // The constructor waits until the loop runs, so id is set before a test reads it and sources
    // attached to context_ are dispatched on that thread.
    MainThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            // Made the thread default so code on this thread that asks for the thread-default
            // context gets context_.
            g_main_context_push_thread_default(context_);
            id = std::this_thread::get_id();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        while (!g_main_loop_is_running(loop_)) {
            std::this_thread::yield();
        }
    }
    // Quit comes before join, or the thread would never leave g_main_loop_run.
    ~MainThread() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    GMainContext* context() const { return context_; }
    std::thread::id id;

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

TEST(InvokeHost, RunsOnTheMainThreadAndResumesOnTheInterfaceLoop) {
    testing::TempVault vault;
    std::atomic<int> resolvedOnMain{0}, resolvedElsewhere{0};
    MainThread main;
    const std::thread::id mainId = main.id;
    // The data-dir callback counts which thread resolves it, showing that commands run on the main
    // thread.
    const Application app{[&, dir = vault.dataDir] {
                              (std::this_thread::get_id() == mainId ? resolvedOnMain : resolvedElsewhere)++;
                              return dir;
                          },
                          vault.store.get()};
    CommandTable table(app);

    asio::io_context loop;
    std::vector<std::string> seen;
    bool resumedOnLoop = true;
    auto flow = [&]() -> asio::awaitable<void> {
        // The thread the coroutine started on; after each co_await it must be back here.
        const auto here = std::this_thread::get_id();
        json saveArgs = {{"key", "0xfeed"}};
        json saved = co_await invokeHost(main.context(), table, "save_shard_a", std::move(saveArgs));
        resumedOnLoop = resumedOnLoop && std::this_thread::get_id() == here;
        seen.push_back(saved.dump());
        json loaded = co_await invokeHost(main.context(), table, "load_shard_a", json::object());
        resumedOnLoop = resumedOnLoop && std::this_thread::get_id() == here;
        seen.push_back(loaded.dump());
        // An unknown name and save_shard_a without a key both reach the catch; neither should
        // resolve.
        for (const char* name : {"get_storage_path", "save_shard_a"}) {
            try {
                co_await invokeHost(main.context(), table, name, json::object());
                seen.push_back("resolved");
            } catch (const std::runtime_error& e) {
                resumedOnLoop = resumedOnLoop && std::this_thread::get_id() == here;
                seen.push_back(e.what());
            }
        }
    };
    asio::co_spawn(loop, flow(), asio::detached);
    loop.run();  // returns only once every answer came back

    // Save answers null, load returns the saved key, then come the two failure texts.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "null");
    EXPECT_EQ(seen[1], "\"0xfeed\"");
    EXPECT_EQ(seen[2], "Command get_storage_path not found");
    EXPECT_EQ(seen[3].rfind("invalid args `key` for command `save_shard_a`", 0), 0u) << seen[3];
    EXPECT_TRUE(resumedOnLoop);
    // Only save and load reached the data dir; the two failing calls stopped before it.
    EXPECT_EQ(resolvedOnMain.load(), 2);
    EXPECT_EQ(resolvedElsewhere.load(), 0);
}

TEST(InvokeHost, ConcurrentCallsAreEachAnsweredOnce) {
    testing::TempVault vault;
    MainThread main;
    CommandTable table(vault.app());
    asio::io_context loop;
    int answers = 0;
    // Parameters, not lambda captures: the coroutine outlives each loop iteration.
    auto one = [](GMainContext* context, const CommandTable& commands, int i, int& count) -> asio::awaitable<void> {
        json args = {{"key", "0x" + std::to_string(i)}};
        // Odd i saves its own key; even i asks has_shard_a, which ignores the args.
        co_await invokeHost(context, commands, i % 2 ? "save_shard_a" : "has_shard_a", std::move(args));
        ++count;
    };
    for (int i = 0; i < 20; ++i) {
        asio::co_spawn(loop, one(main.context(), table, i, answers), asio::detached);
    }
    loop.run();
    // Twenty answers for twenty calls before run() returned.
    EXPECT_EQ(answers, 20);
}

}  // namespace
}  // namespace quorvant::vault
