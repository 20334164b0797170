#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "util/runtime.hpp"
#include "util/tasks.hpp"

namespace asio = boost::asio;
using tolven::runtime::blocking_worker_count;
using tolven::runtime::kBlockingWorkers;
using tolven::tasks::run_blocking;

namespace {

// Work that holds its blocking worker until the test lets every such work go.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned running = 0;
    unsigned peak = 0;
    bool released = false;

    void enter() {
        std::unique_lock lock(mutex);
        ++running;
        peak = std::max(peak, running);
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        --running;
    }
    bool wait_for_running(unsigned n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return running >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Starts n blocking runs of hold on io; returns how many have finished so far through done.
void start_runs(asio::io_context& io, Hold& hold, unsigned n, unsigned& done) {
    for (unsigned i = 0; i < n; ++i) {
        asio::co_spawn(
            io,
            [&hold]() -> asio::awaitable<int> {
                auto work = [&hold] {
                    hold.enter();
                    return 1;
                };
                co_return co_await run_blocking(std::move(work));
            },
            [&done](std::exception_ptr error, int value) {
                if (!error && value == 1) ++done;
            });
    }
}

}  // namespace

// One test, since the pool is the process's own: it grows only while all its workers are busy, never
// past its cap, and work beyond the cap waits for a worker instead of failing.
TEST(BlockingPool, GrowsOnDemandUpToItsCap) {
    EXPECT_EQ(blocking_worker_count(), 0u);

    asio::io_context io;
    {
        // One run after another needs one worker.
        for (int i = 0; i < 3; ++i) {
            int value = 0;
            asio::co_spawn(
                io,
                []() -> asio::awaitable<int> {
                    auto work = [] { return 7; };
                    co_return co_await run_blocking(std::move(work));
                },
                [&value](std::exception_ptr, int v) { value = v; });
            io.run();
            io.restart();
            EXPECT_EQ(value, 7);
        }
        EXPECT_EQ(blocking_worker_count(), 1u);
    }
    {
        // Three at once need three.
        Hold hold;
        unsigned done = 0;
        start_runs(io, hold, 3, done);
        std::thread runner([&io] { io.run(); });
        EXPECT_TRUE(hold.wait_for_running(3));
        EXPECT_EQ(blocking_worker_count(), 3u);
        hold.release();
        runner.join();
        io.restart();
        EXPECT_EQ(done, 3u);
    }
    {
        // More than the cap at once: the cap runs, the rest wait their turn, all finish.
        Hold hold;
        unsigned done = 0;
        start_runs(io, hold, kBlockingWorkers + 6, done);
        std::thread runner([&io] { io.run(); });
        EXPECT_TRUE(hold.wait_for_running(kBlockingWorkers));
        EXPECT_EQ(blocking_worker_count(), kBlockingWorkers);
        hold.release();
        runner.join();
        io.restart();
        EXPECT_EQ(done, kBlockingWorkers + 6);
        EXPECT_EQ(hold.peak, kBlockingWorkers);
        EXPECT_EQ(blocking_worker_count(), kBlockingWorkers);
    }
}

TEST(BlockingPool, AnExceptionReachesTheAwaitingTask) {
    asio::io_context io;
    std::string caught;
    asio::co_spawn(
        io,
        []() -> asio::awaitable<void> {
            auto work = []() -> int { throw std::runtime_error("adb went away"); };
            co_await run_blocking(std::move(work));
        },
        [&caught](std::exception_ptr error) {
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                caught = e.what();
            }
        });
    io.run();
    EXPECT_EQ(caught, "adb went away");
}

// New connections go to the I/O workers in turn; before any is registered, to the caller's fallback.
TEST(IoWorkers, NewConnectionsTakeTurns) {
    asio::io_context fallback, first, second;
    EXPECT_TRUE(tolven::runtime::next_io_executor(fallback.get_executor()) == fallback.get_executor());
    asio::io_context* contexts[] = {&first, &second};
    tolven::runtime::set_io_contexts(contexts);
    std::vector<asio::any_io_executor> got;
    for (int i = 0; i < 4; ++i) got.push_back(tolven::runtime::next_io_executor(fallback.get_executor()));
    const asio::any_io_executor a = first.get_executor(), b = second.get_executor();
    EXPECT_TRUE((got[0] == a && got[1] == b) || (got[0] == b && got[1] == a));
    EXPECT_TRUE(got[2] == got[0] && got[3] == got[1]);
    tolven::runtime::set_io_contexts({});
}
