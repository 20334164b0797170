#pragma once
// The asynchronous runtime: N I/O workers, each one thread running an io_context of its own (a
// connection's work stays on one thread, with no hand-over between threads), plus a separate pool of
// blocking workers for work that may block for long (adb runs, name look-ups, the mDNS browse).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolven::runtime {

// Prints the report of a broken invariant (thread name, source location, message) on standard error.
void report_broken_invariant(std::string_view message,
                             const std::source_location& where = std::source_location::current());
void report_exception(std::exception_ptr error, const std::source_location& where);

// The I/O workers' contexts, registered once at start-up before serving begins.
void set_io_contexts(std::span<boost::asio::io_context* const> contexts);
// The context of the next I/O worker in turn, for a new connection; fallback when none is registered.
boost::asio::any_io_executor next_io_executor(const boost::asio::any_io_executor& fallback);

// The blocking workers: none at start; one more is started whenever work arrives while all are busy,
// up to 64, and each then stays.
inline constexpr unsigned kBlockingWorkers = 64;
unsigned blocking_worker_count();

namespace detail {
boost::asio::thread_pool& blocking_pool();
// Counts blocking work in (starting a worker when all are busy) and out.
void blocking_work_started();
void blocking_work_finished();
struct BlockingWorkDone {
    ~BlockingWorkDone() { blocking_work_finished(); }
};
}  // namespace detail

// Runs f on a blocking worker and resumes the awaiting task with its result (or its exception).
// Pass a named function object (auto work = [..]{..}; co_await run_blocking(std::move(work))): g++ 12
// can destroy a lambda temporary that sits inside a co_await expression twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    auto job = [f = std::move(f)]() mutable -> boost::asio::awaitable<R> {
        detail::BlockingWorkDone done;
        co_return f();
    };
    detail::blocking_work_started();
    co_return co_await boost::asio::co_spawn(detail::blocking_pool(), std::move(job), boost::asio::use_awaitable);
}

// Starts a task that nothing awaits. A broken invariant inside it ends that task only, with a report.
template <class Executor, class Awaitable>
void spawn_detached(Executor&& executor, Awaitable&& task,
                    const std::source_location where = std::source_location::current()) {
    boost::asio::co_spawn(std::forward<Executor>(executor), std::forward<Awaitable>(task),
                          [where](std::exception_ptr error) {
                              if (error) report_exception(error, where);
                          });
}

// Names the calling thread in broken-invariant reports.
void set_thread_name(std::string_view name);

}  // namespace tolven::runtime
