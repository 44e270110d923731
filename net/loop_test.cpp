/*
 * Drives the loop helpers on an io_context that each test pumps by hand with poll or run. The
 * ManualClock tests spawn sleeping coroutines, move virtual time and poll so that woken coroutines
 * run, then check wake-up order and the sleeper count. The Task and spawn tests capture standard
 * error: a cancellation must stay silent, while an escaped exception is logged.
 */
#include "net/loop.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using quorvant::net::ManualClock;
using quorvant::net::SystemClock;

namespace {

TEST(ManualClock, WakesSleepersInDeadlineOrderOnlyWhenTimeReachesThem) {
    asio::io_context ctx;
    ManualClock clock(1000);
    std::vector<std::string> woke;
    auto sleeper = [&](std::string name, std::int64_t ms) -> asio::awaitable<void> {
        co_await clock.sleepFor(ms);
        woke.push_back(name + "@" + std::to_string(clock.now()));
    };
    quorvant::net::spawn(ctx.get_executor(), sleeper("late", 300), "late");
    quorvant::net::spawn(ctx.get_executor(), sleeper("early", 150), "early");
    quorvant::net::spawn(ctx.get_executor(), sleeper("same", 150), "same");
    // The first poll runs each coroutine up to its sleep, which registers it; nothing wakes
    // because no time has passed.
    ctx.poll();
    EXPECT_TRUE(woke.empty());
    EXPECT_EQ(clock.sleepers(), 3u);

    // 1000 + 149 = 1149, one short of the earliest deadline 1150, so nobody may wake.
    clock.advance(149);
    ctx.poll();
    EXPECT_TRUE(woke.empty());

    clock.advance(200);  // passes both deadlines in one step
    ctx.poll();
    // The deadlines are 1300, 1150 and 1150. The two equal ones are expected in spawn order, and
    // every entry reads 1349 because all wake after the single advance.
    EXPECT_EQ(woke, (std::vector<std::string>{"early@1349", "same@1349", "late@1349"}));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, AdvanceToNextFollowsAChainOfSleepsExactly) {
    asio::io_context ctx;
    ManualClock clock;
    std::vector<std::int64_t> times;
    auto chain = [&]() -> asio::awaitable<void> {
        // Each sleep starts when the previous one woke (0+150, 150+300, 450+600), and the zero
        // pause wakes at 1050 without moving time.
        for (std::int64_t pause : {150, 300, 600, 0}) {
            co_await clock.sleepFor(pause);
            times.push_back(clock.now());
        }
    };
    quorvant::net::spawn(ctx.get_executor(), chain(), "chain");
    ctx.poll();
    while (clock.advanceToNext()) ctx.poll();
    EXPECT_EQ(times, (std::vector<std::int64_t>{150, 450, 1050, 1050}));
    EXPECT_FALSE(clock.advanceToNext());
}

TEST(Task, CancelEndsTheWorkAtItsSleepWithoutLoggingAnError) {
    asio::io_context ctx;
    ManualClock clock;
    int ticks = 0;
    auto ticker = [&]() -> asio::awaitable<void> {
        for (;;) {
            co_await clock.sleepFor(30000);
            ++ticks;
        }
    };
    testing::internal::CaptureStderr();
    auto task = quorvant::net::spawnTask(ctx.get_executor(), ticker(), "ticker");
    ctx.poll();
    clock.advance(30000);
    ctx.poll();
    EXPECT_EQ(ticks, 1);
    task.cancel();
    ctx.poll();
    // After the cancel, a further advance must neither run the loop body again nor find a sleeper
    // left behind.
    clock.advance(60000);
    ctx.poll();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(clock.sleepers(), 0u);
    // Empty output shows that the cancellation ended the coroutine without the error line that
    // spawn writes for escaped exceptions.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Spawn, WritesWhatEscapesToStandardError) {
    asio::io_context ctx;
    auto failing = []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    testing::internal::CaptureStderr();
    quorvant::net::spawn(ctx.get_executor(), failing(), "background job");
    ctx.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error background job: boom\n");
}

TEST(SystemClock, SleepsAndReportsEpochMilliseconds) {
    asio::io_context ctx;
    SystemClock clock;
    std::int64_t before = clock.now();
    bool done = false;
    auto nap = [&]() -> asio::awaitable<void> {
        co_await clock.sleepFor(5);
        done = true;
    };
    quorvant::net::spawn(ctx.get_executor(), nap(), "nap");
    ctx.run();
    EXPECT_TRUE(done);
    EXPECT_GT(before, 1600000000000);  // a plausible epoch in ms, not seconds
    EXPECT_GE(clock.now(), before);
}

}  // namespace
