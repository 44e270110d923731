/*
 * Clocks and task launching for coroutines on asio executors. SystemClock reports wall time in
 * milliseconds and sleeps on a real steady_timer. ManualClock keeps its own time, moved only by
 * advance() or advanceToNext(); each move wakes every sleeper whose deadline has passed, earliest
 * deadline first. spawn and spawnTask start coroutines detached and log any escaping exception
 * other than an aborted operation to stderr. spawnTask also binds a cancellation signal so the
 * returned Task can end the work.
 */
#include "net/loop.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <system_error>

namespace quorvant::net {

std::int64_t SystemClock::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

asio::awaitable<void> SystemClock::sleepFor(std::int64_t ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Negative durations are clamped to zero.
    timer.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)));
    co_await timer.async_wait(asio::use_awaitable);
}

// A sleeper parks on a timer that never expires by itself; advance() cancels it after marking
// it due, so any other way out of the wait is a real cancellation.
struct ManualClock::Sleeper {
    std::int64_t deadline;
    std::uint64_t order;
    asio::steady_timer timer;
    bool due = false;
};

ManualClock::~ManualClock() {
    // Pending sleepers are not marked due, so each resumes by throwing operation_aborted.
    for (auto& s : sleepers_) s->timer.cancel();
}

asio::awaitable<void> ManualClock::sleepFor(std::int64_t ms) {
    auto executor = co_await asio::this_coro::executor;
    if (ms <= 0) {
        // Still a turn of the loop, as a real zero-length timer would be.
        co_await asio::post(executor, asio::use_awaitable);
        co_return;
    }
    auto sleeper = std::make_shared<Sleeper>(Sleeper{now() + ms, sequence_++,
                                                     asio::steady_timer(executor), false});
    // The far-off expiry means only a cancel() ever ends this wait.
    sleeper->timer.expires_at(asio::steady_timer::time_point::max());
    sleepers_.push_back(sleeper);
    std::error_code ec;
    // redirect_error keeps the cancel from throwing here, so the sleeper is always removed from
    // the list. The due flag alone then decides between normal return and abort.
    co_await sleeper->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::erase(sleepers_, sleeper);
    if (!sleeper->due) throw std::system_error(asio::error::operation_aborted);
}

void ManualClock::wakeDue() {
    std::vector<std::shared_ptr<Sleeper>> due;
    for (auto& s : sleepers_) {
        // A sleeper already marked due stays in sleepers_ until its coroutine resumes; the flag
        // keeps it from being woken twice.
        if (!s->due && s->deadline <= now()) due.push_back(s);
    }
    // Ties on the deadline are broken by the order in which the sleeps began, and timers are
    // cancelled in that order.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->deadline != b->deadline ? a->deadline < b->deadline : a->order < b->order;
    });
    for (auto& s : due) {
        s->due = true;
        s->timer.cancel();
    }
}

void ManualClock::advance(std::int64_t ms) {
    // With now 1000 and a deadline of 1500, advance(400) wakes nothing; a further advance(100)
    // reaches 1500 and wakes it.
    now_ += ms;
    wakeDue();
}

// Jumps to the earliest pending deadline but never moves time backwards. Returns false when no
// sleeper is waiting.
bool ManualClock::advanceToNext() {
    std::optional<std::int64_t> next;
    for (auto& s : sleepers_) {
        if (!s->due && (!next || s->deadline < *next)) next = s->deadline;
    }
    if (!next) return false;
    if (*next > now()) now_.store(*next);
    wakeDue();
    return true;
}

namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        // Only operation_aborted counts as a cancellation; every other error is logged.
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void logEscaped(const std::string& what, std::exception_ptr error) {
    if (!error || isCancellation(error)) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "error " << what << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "error " << what << ": unknown exception" << std::endl;
    }
}

}  // namespace

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> work, std::string what) {
    asio::co_spawn(executor, std::move(work),
                   [what = std::move(what)](std::exception_ptr error) { logEscaped(what, error); });
}

void Task::cancel() {
    // A Task without a signal ignores cancel().
    if (signal_) signal_->emit(asio::cancellation_type::terminal);
}

Task spawnTask(const asio::any_io_executor& executor, asio::awaitable<void> work, std::string what) {
    Task task;
    // The signal is shared because the completion handler must keep it alive while the work may
    // still use its slot.
    task.signal_ = std::make_shared<asio::cancellation_signal>();
    // The completion handler keeps the signal alive for as long as the work may use its slot.
    asio::co_spawn(executor, std::move(work),
                   asio::bind_cancellation_slot(
                       task.signal_->slot(),
                       [what = std::move(what), keep = task.signal_](std::exception_ptr error) {
                           logEscaped(what, error);
                       }));
    return task;
}

}  // namespace quorvant::net
