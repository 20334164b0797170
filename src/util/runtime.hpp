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

// Names the calling thread in broken-invariant reports.
void set_thread_name(std::string_view name);

}  // namespace tolven::runtime
