#pragma once
/// Helpers for the interface loop: a clock that tests can drive by hand, a sleep that honours
/// it, and one way to start background work so that nothing it throws disappears silently.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvant::net {

/// Time as the interface sees it: `now()` in milliseconds since the epoch, and a sleep.
/// A sleep runs on the awaiting coroutine's executor and ends early with
/// asio::error::operation_aborted (thrown as asio::system_error) when its work is cancelled.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now() const = 0;
    virtual asio::awaitable<void> sleepFor(std::int64_t ms) = 0;
};

/// Wall-clock time and real waits (asio steady timers).
class SystemClock final : public Clock {
public:
    std::int64_t now() const override;
    asio::awaitable<void> sleepFor(std::int64_t ms) override;
};

/// Virtual time for tests: nothing moves until the test moves it. `now()` may be read from any
/// thread; sleeping and advancing happen on the loop's thread (or while the loop is idle).
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start = 0) : now_(start) {}
    ~ManualClock() override;

    std::int64_t now() const override { return now_.load(); }
    asio::awaitable<void> sleepFor(std::int64_t ms) override;

    /// Moves time forward by ms and wakes every sleeper whose moment has come, earliest first.
    void advance(std::int64_t ms);
    /// Moves time to the earliest pending wake-up and wakes it. False when nobody sleeps.
    bool advanceToNext();
    /// Sets the time without waking anyone (for moving it backwards in tests).
    void set(std::int64_t ms) { now_.store(ms); }
    /// Number of sleeps still waiting.
    std::size_t sleepers() const { return sleepers_.size(); }

private:
    struct Sleeper;
    void wakeDue();

    std::atomic<std::int64_t> now_;
    std::uint64_t sequence_ = 0;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

/// Starts `work` on `executor` in the background. An exception that escapes it is written to
/// standard error as one line: "error", `what`, the exception's text. Cancellation is not logged.
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> work, std::string what);

/// Background work that can be stopped. `cancel()` (on the loop's thread) ends the work at its
/// next wait: a sleep or an HTTP request in flight. Destroying the handle does not cancel.
class Task {
public:
    Task() = default;
    void cancel();
    explicit operator bool() const { return signal_ != nullptr; }

private:
    friend Task spawnTask(const asio::any_io_executor&, asio::awaitable<void>, std::string);
    std::shared_ptr<asio::cancellation_signal> signal_;
};

/// Like spawn, and returns the handle that cancels the work.
Task spawnTask(const asio::any_io_executor& executor, asio::awaitable<void> work, std::string what);

}  // namespace quorvant::net
