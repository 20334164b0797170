/*
 * Holds the process-wide state behind failure reports and blocking work: a name per thread, one
 * mutex and one thread pool. Exceptions are reduced to text and take the same reporting path as
 * broken invariants.
 */
#include "util/runtime.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tolven::runtime {
namespace {

constexpr unsigned kBlockingWorkers = 64;

thread_local std::string thread_name = "unnamed";
std::mutex report_mutex;

}  // namespace

void set_thread_name(std::string_view name) { thread_name = std::string(name); }

void report_broken_invariant(std::string_view message, const std::source_location& where) {
    // Keeps reports from several threads from interleaving.
    std::lock_guard lock(report_mutex);
    // The message is printed by length, since a string_view need not end in a NUL.
    std::fprintf(stderr, "thread '%s' failed at %s:%u:\n%.*s\n", thread_name.c_str(), where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

void report_exception(std::exception_ptr error, const std::source_location& where) {
    try {
        // Rethrowing gives access to the stored exception; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        report_broken_invariant(e.what(), where);
    } catch (...) {
        report_broken_invariant("unknown failure", where);
    }
}

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(kBlockingWorkers);
    return pool;
}

}  // namespace tolven::runtime
