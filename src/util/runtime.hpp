#pragma once
// The asynchronous runtime: one io_context served by N worker threads, plus a separate pool of
// blocking workers for work that may block for long (adb runs, name look-ups, the mDNS browse).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolven::runtime {

// Prints the report of a broken invariant (thread name, source location, message) on standard error.
void report_broken_invariant(std::string_view message,
                             const std::source_location& where = std::source_location::current());
void report_exception(std::exception_ptr error, const std::source_location& where);

// The process-wide pool of blocking workers, created on first use.
boost::asio::thread_pool& blocking_pool();

// Names the calling thread in broken-invariant reports.
void set_thread_name(std::string_view name);

}  // namespace tolven::runtime
