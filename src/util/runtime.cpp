#include "util/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolven::runtime {
namespace {

thread_local std::string thread_name = "unnamed";
std::mutex report_mutex;

std::vector<boost::asio::io_context*> io_contexts;  // written once before serving, then only read
std::atomic<std::size_t> next_io{0};

struct BlockingWorkers {
    boost::asio::thread_pool pool{0};  // threads join it one at a time, on demand
    std::mutex mutex;
    unsigned threads = 0;
    unsigned busy = 0;
};

// Never destroyed: the workers may still be inside the pool when the process ends.
BlockingWorkers& blocking_workers() {
    static auto* workers = new BlockingWorkers;
    return *workers;
}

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

void set_io_contexts(std::span<boost::asio::io_context* const> contexts) {
    io_contexts.assign(contexts.begin(), contexts.end());
}

boost::asio::any_io_executor next_io_executor(const boost::asio::any_io_executor& fallback) {
    if (io_contexts.empty()) return fallback;
    const std::size_t turn = next_io.fetch_add(1, std::memory_order_relaxed);
    return io_contexts[turn % io_contexts.size()]->get_executor();
}

unsigned blocking_worker_count() {
    auto& workers = blocking_workers();
    std::lock_guard lock(workers.mutex);
    return workers.threads;
}

namespace detail {

boost::asio::thread_pool& blocking_pool() { return blocking_workers().pool; }

void blocking_work_started() {
    auto& workers = blocking_workers();
    std::unique_lock lock(workers.mutex);
    ++workers.busy;
    if (workers.busy <= workers.threads || workers.threads >= kBlockingWorkers) return;
    ++workers.threads;
    lock.unlock();
    try {
        std::thread([&workers] {
            set_thread_name("blocking-worker");
            workers.pool.attach();
        }).detach();
    } catch (...) {
        // No thread to be had now: the work waits for a busy worker, unless there is none at all.
        lock.lock();
        --workers.threads;
        if (workers.threads == 0) {
            --workers.busy;
            throw;
        }
    }
}

void blocking_work_finished() {
    auto& workers = blocking_workers();
    std::lock_guard lock(workers.mutex);
    --workers.busy;
}

}  // namespace detail

}  // namespace tolven::runtime
