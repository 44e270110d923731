/*
 * Bridges a coroutine on an asio executor to a GLib main context: invokeHost wraps the call in a
 * heap PendingCall, queues it as an idle source and suspends. On the main thread the source runs
 * dispatch, then posts the handler with the outcome back to the handler's own executor, so the
 * coroutine resumes where it started. The work guard keeps that executor's loop from running out
 * of work while the call is away, and GLib's destroy notify deletes the PendingCall after the
 * source is removed, which also wipes the JSON strings in args.
 */
#include "src/vault/invoke_host.hpp"

#include "eth/secret.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <glib.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quorvant::vault {

namespace {

using Signature = void(std::exception_ptr, nlohmann::json);

// Handler is the completion handler asio makes for use_awaitable; its associated executor is where
// the answer must be delivered.
template <typename Handler>
struct PendingCall {
    using Executor = asio::associated_executor_t<Handler>;

    PendingCall(Handler h, const CommandTable& t, std::string n, nlohmann::json a)
        : handler(std::move(h)),
          work(asio::make_work_guard(asio::get_associated_executor(handler))),
          table(t),
          name(std::move(n)),
          args(std::move(a)) {}
    // The arguments may carry a key (save_shard_a); the result goes on to the caller by move.
    ~PendingCall() { eth::wipeJsonStrings(args); }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    Handler handler;
    asio::executor_work_guard<Executor> work;  // keeps the interface loop alive for the answer
    const CommandTable& table;
    std::string name;
    nlohmann::json args;

    // Runs on the main thread.
    static gboolean run(gpointer data) {
        // The handler and result move into the posted lambda, so destroy can delete the
        // PendingCall right after this returns.
        auto* call = static_cast<PendingCall*>(data);
        CommandResult result = call->table.dispatch(call->name, call->args);
        // Taken before the guard is reset, since the reset gives up the guard's hold on the
        // executor.
        Executor executor = call->work.get_executor();
        auto resume = [handler = std::move(call->handler), result = std::move(result)]() mutable {
            // A failure text becomes a runtime_error whose what() is exactly that text, which the
            // awaiting coroutine sees as a thrown exception.
            if (result.error) {
                handler(std::make_exception_ptr(std::runtime_error(*result.error)), nlohmann::json());
            } else {
                handler(nullptr, std::move(result.value));
            }
        };
        asio::post(executor, std::move(resume));
        // Released only after posting, so the loop never sees zero work between the two.
        call->work.reset();
        // Runs once: the source is removed, then destroy deletes the call.
        return G_SOURCE_REMOVE;
    }

    static void destroy(gpointer data) { delete static_cast<PendingCall*>(data); }
};

}  // namespace

// table is captured by reference, hence the header's rule that it outlive the call.
asio::awaitable<nlohmann::json> invokeHost(GMainContext* mainContext, const CommandTable& table, std::string name,
                                           nlohmann::json args) {
    auto initiation = [mainContext, &table, name = std::move(name), args = std::move(args)](auto handler) mutable {
        using Call = PendingCall<decltype(handler)>;
        auto* call = new Call(std::move(handler), table, std::move(name), std::move(args));
        // Always queued (never g_main_context_invoke, which may run the call right here when
        // the main loop is not iterating).
        GSource* source = g_idle_source_new();
        // Raised from the idle default to the ordinary event priority, so the call is not held
        // back behind lower-priority idle work.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &Call::run, call, &Call::destroy);
        g_source_attach(source, mainContext);
        // After attach the context holds its own reference, so dropping ours leaves the source
        // owned by the context alone.
        g_source_unref(source);
    };
    nlohmann::json result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), Signature>(std::move(initiation),
                                                                                asio::use_awaitable);
    co_return result;
}

}  // namespace quorvant::vault
