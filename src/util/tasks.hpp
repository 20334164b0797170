#pragma once
// The task toolkit: starting a task that nothing awaits, awaiting work on another executor, running a
// blocking function on a blocking worker or on a thread of its own, a task of its own that outlives its
// waiter, a task under a time limit, and a set of tasks whose results are taken in the order they finish.
//
// Asio's own operators do not fit here: `a || b` waits for the loser to finish its cancellation (a
// stuck look-up would hold the limit up) and a parallel_group hands its results over only all at once.
// Results travel through a one-slot channel instead, so a finished task never waits for its reader.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/runtime.hpp"

namespace tolven::tasks {

// What a task ended with: its value, or the failure that ended it. Any value type fits, also one
// without a default value.
template <class T>
using Outcome = std::variant<std::exception_ptr, T>;

template <class T>
T unpack(Outcome<T> outcome) {
    if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
    return std::get<1>(std::move(outcome));
}

// Starts a task that nothing awaits. A broken invariant inside it ends that task only, with a report.
template <class Executor, class Awaitable>
void spawn(Executor&& executor, Awaitable&& task, const std::source_location where = std::source_location::current()) {
    boost::asio::co_spawn(std::forward<Executor>(executor), std::forward<Awaitable>(task),
                          [where](std::exception_ptr error) {
                              if (error) runtime::report_exception(error, where);
                          });
}

// Runs work on executor (a strand, the blocking pool) and resumes the awaiting task with its result or
// its failure. The work is tied to the awaiter: cancelling the awaiter cancels the work.
template <class T, class Executor>
boost::asio::awaitable<T> run_on(Executor executor, boost::asio::awaitable<T> work) {
    namespace asio = boost::asio;
    if constexpr (std::is_void_v<T>) {
        co_await asio::co_spawn(executor, std::move(work), asio::use_awaitable);
    } else {
        // co_spawn hands its value over as a default value first: the optional lets any type through.
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        std::optional<T> result = co_await asio::co_spawn(executor, wrapped(std::move(work)), asio::use_awaitable);
        co_return std::move(*result);
    }
}

// Runs f on a blocking worker and resumes the awaiting task with its result (or its exception).
// Pass a named function object (auto work = [..]{..}; co_await run_blocking(std::move(work))): g++ 12
// can destroy a lambda temporary that sits inside a co_await expression twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    auto call = [](F inner) -> boost::asio::awaitable<R> {
        runtime::detail::BlockingWorkDone done;
        co_return inner();
    };
    runtime::detail::blocking_work_started();
    co_return co_await run_on(runtime::detail::blocking_pool().get_executor(), call(std::move(f)));
}

// The one-slot channel that carries a task's outcome to its waiter. Filled from any thread, once.
template <class T>
class OutcomeSlot {
public:
    explicit OutcomeSlot(boost::asio::any_io_executor executor) : channel_(std::make_shared<Channel>(std::move(executor), 1)) {}

    // What the task calls at its end; kept alive by the task, so the waiter may be gone by then.
    std::function<void(Outcome<T>)> deliverer() const {
        return [channel = channel_](Outcome<T> outcome) {
            channel->try_send(boost::system::error_code{}, std::move(outcome));
        };
    }

    // The outcome, however long the task takes; nothing when the wait itself was cancelled.
    boost::asio::awaitable<std::optional<Outcome<T>>> outcome() {
        auto [error, outcome] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) co_return std::nullopt;
        co_return std::move(outcome);
    }

    // The outcome when it comes within limit. When both are ready at one wake-up the outcome wins. aborted
    // tells whether the wait itself was cancelled.
    boost::asio::awaitable<std::optional<Outcome<T>>> outcome_within(std::chrono::steady_clock::duration limit,
                                                                     bool* aborted = nullptr) {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
        auto first = co_await (channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                               timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
        bool cancelled = false;
        if (first.index() == 0) {
            auto [error, outcome] = std::get<0>(std::move(first));
            if (!error) co_return std::move(outcome);
            cancelled = true;
        } else {
            cancelled = static_cast<bool>(std::get<0>(std::get<1>(first)));
        }
        if (aborted != nullptr) *aborted = cancelled;
        std::optional<Outcome<T>> ready;
        channel_->try_receive([&ready](boost::system::error_code error, Outcome<T> outcome) {
            if (!error) ready = std::move(outcome);
        });
        co_return ready;
    }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome<T>)>;
    std::shared_ptr<Channel> channel_;
};

// A started task whose end is awaited through its slot; the task itself is not tied to the waiter.
template <class T>
class StartedTask {
public:
    template <class Executor>
    StartedTask(Executor executor, boost::asio::awaitable<T> work)
        : slot_(executor), stop_(std::make_shared<boost::asio::cancellation_signal>()),
          strand_(boost::asio::make_strand(executor)) {
        auto guarded = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<Outcome<T>> {
            try {
                co_return Outcome<T>(std::in_place_index<1>, co_await std::move(inner));
            } catch (...) {
                co_return Outcome<T>(std::in_place_index<0>, std::current_exception());
            }
        };
        boost::asio::co_spawn(strand_, guarded(std::move(work)),
                              boost::asio::bind_cancellation_slot(
                                  stop_->slot(), [deliver = slot_.deliverer(), stop = stop_](std::exception_ptr error,
                                                                                             Outcome<T> outcome) {
                                      if (error) outcome = Outcome<T>(std::in_place_index<0>, error);
                                      deliver(std::move(outcome));
                                  }));
    }

    boost::asio::awaitable<std::optional<Outcome<T>>> outcome() { return slot_.outcome(); }
    boost::asio::awaitable<std::optional<Outcome<T>>> outcome_within(std::chrono::steady_clock::duration limit,
                                                                     bool* aborted = nullptr) {
        return slot_.outcome_within(limit, aborted);
    }

    // Tells the task to stop: an operation in flight is cancelled.
    void stop() {
        boost::asio::post(strand_, [stop = stop_] { stop->emit(boost::asio::cancellation_type::terminal); });
    }

private:
    OutcomeSlot<T> slot_;
    std::shared_ptr<boost::asio::cancellation_signal> stop_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
};

// Runs f on a thread of its own, for a call that nothing can cancel and that must not hold up a
// blocking worker (a name look-up). Its answer within limit, or nothing: a thread that outlives the
// limit is abandoned and its answer dropped. Nothing too when f fails or no thread can be started.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F>>> run_on_own_thread_within(
    std::chrono::steady_clock::duration limit, F f) {
    using R = std::invoke_result_t<F>;
    OutcomeSlot<R> slot(co_await boost::asio::this_coro::executor);
    try {
        std::thread([deliver = slot.deliverer(), f = std::move(f)]() mutable {
            try {
                deliver(Outcome<R>(std::in_place_index<1>, f()));
            } catch (...) {
                // The waiter then meets its limit.
            }
        }).detach();
    } catch (const std::system_error&) {
        co_return std::nullopt;
    }
    std::optional<Outcome<R>> outcome = co_await slot.outcome_within(limit);
    if (!outcome || outcome->index() == 0) co_return std::nullopt;
    co_return std::get<1>(std::move(*outcome));
}

// Runs work as a task of its own under a time limit and answers its result, or nothing when the limit
// passes first. The limit ends the wait at once: the work is told to stop (an operation in flight is
// cancelled) and whatever it yields afterwards is dropped. When both are ready at one wake-up the work's
// result wins. A failure thrown inside the work is thrown again here.
template <class T>
boost::asio::awaitable<std::optional<T>> run_within(std::chrono::steady_clock::duration limit,
                                                    boost::asio::awaitable<T> work) {
    StartedTask<T> task(co_await boost::asio::this_coro::executor, std::move(work));
    bool aborted = false;
    std::optional<Outcome<T>> outcome = co_await task.outcome_within(limit, &aborted);
    if (outcome) co_return unpack(std::move(*outcome));
    task.stop();
    if (aborted) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return std::nullopt;
}

// Runs work as a task of its own on the caller's executor and awaits its end. The task is not tied to
// the waiter: when the waiter goes away, the task runs on to its own end and its outcome is dropped.
// Nothing when the task did not end normally (a broken invariant inside it, reported on standard
// error, or its cancellation).
template <class T>
boost::asio::awaitable<std::optional<T>> run_as_own_task(boost::asio::awaitable<T> work,
                                                         std::source_location where = std::source_location::current()) {
    StartedTask<T> task(co_await boost::asio::this_coro::executor, std::move(work));
    std::optional<Outcome<T>> outcome = co_await task.outcome();
    if (!outcome) co_return std::nullopt;
    if (outcome->index() == 0) {
        runtime::report_exception(std::get<0>(*outcome), where);
        co_return std::nullopt;
    }
    co_return std::get<1>(std::move(*outcome));
}

using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// A set of started tasks whose results are taken in the order the tasks finish. Dropping the set raises
// its stop flag, which long tasks consult between steps; results that arrive after that are discarded.
template <class T>
class JoinSet {
public:
    struct Finished {
        std::exception_ptr failure;  // set when the task ended abnormally
        T value;
    };

    // capacity: how many tasks will be spawned at most (a finished task never waits for a reader).
    JoinSet(boost::asio::any_io_executor executor, std::size_t capacity)
        : channel_(std::make_shared<Channel>(std::move(executor), capacity)),
          stop_(std::make_shared<std::atomic<bool>>(false)) {}
    JoinSet(const JoinSet&) = delete;
    JoinSet& operator=(const JoinSet&) = delete;
    ~JoinSet() { stop_->store(true); }

    template <class Where>
    void spawn(Where&& where, boost::asio::awaitable<T> task) {
        ++pending_;
        boost::asio::co_spawn(std::forward<Where>(where), std::move(task),
                              [channel = channel_](std::exception_ptr failure, T value) {
                                  channel->try_send(boost::system::error_code{}, failure, std::move(value));
                              });
    }

    std::size_t pending() const { return pending_; }
    StopFlag stop_flag() const { return stop_; }

    // The next task to finish. Only while pending() > 0.
    boost::asio::awaitable<Finished> next() {
        --pending_;
        auto [ec, failure, value] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec && !failure) failure = std::make_exception_ptr(boost::system::system_error(ec));
        co_return Finished{failure, std::move(value)};
    }

private:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, T)>;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::size_t pending_ = 0;
};

}  // namespace tolven::tasks
