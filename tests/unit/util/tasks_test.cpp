// The task toolkit: time limits, tasks of their own, work on another executor and the join set.

#include "util/tasks.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolven::tasks {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T run(asio::io_context& context, asio::awaitable<T> task) {
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return future.get();
}

asio::awaitable<int> sleep_then(std::chrono::milliseconds delay, int value) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return value;
}

TEST(RunWithin, AnswersTheWorkWhenItIsInTime) {
    asio::io_context context;
    EXPECT_EQ(run(context, run_within(1s, sleep_then(1ms, 7))), std::optional<int>(7));
}

TEST(RunWithin, DropsWorkThatTakesTooLongAtOnce) {
    asio::io_context context;
    const auto start = std::chrono::steady_clock::now();
    auto got = run(context, run_within(20ms, sleep_then(10s, 7)));
    EXPECT_FALSE(got.has_value());
    // The sleeping work was cancelled, so the context ran dry long before its 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

asio::awaitable<int> breaks() {
    co_await sleep_then(1ms, 0);
    throw std::logic_error("broken invariant");
}

TEST(RunWithin, PassesOnAFailureThrownInside) {
    asio::io_context context;
    EXPECT_THROW(run(context, run_within(1s, breaks())), std::logic_error);
}

TEST(RunAsOwnTask, AnswersTheOutcomeOrNothingForAnAbnormalEnd) {
    asio::io_context context;
    EXPECT_EQ(run(context, run_as_own_task(sleep_then(1ms, 7))), std::optional<int>(7));
    asio::io_context other;
    EXPECT_EQ(run(other, run_as_own_task(breaks())), std::nullopt);
}

asio::awaitable<void> mark_after(std::chrono::milliseconds delay, std::shared_ptr<bool> done) {
    co_await sleep_then(delay, 0);
    *done = true;
}

asio::awaitable<int> wait_for_mark(std::shared_ptr<bool> done) {
    co_await mark_after(30ms, done);
    co_return 1;
}

TEST(RunAsOwnTask, RunsOnWhenTheWaiterGoesAway) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context context;
    auto done = std::make_shared<bool>(false);
    // The waiter gives up after 1 ms; the task it started still ends 30 ms in.
    auto waiter = [](std::shared_ptr<bool> flag) -> asio::awaitable<int> {
        co_await (run_as_own_task(wait_for_mark(flag)) || sleep_then(1ms, 0));
        co_return 0;
    };
    EXPECT_EQ(run(context, waiter(done)), 0);
    EXPECT_TRUE(*done);
}

// A value type without a default value, as the operations' results are.
struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

TEST(RunBlocking, AnswersAnyResultTypeAndPassesOnAFailure) {
    asio::io_context context;
    auto make = [] { return Result<NoDefault>(NoDefault(5)); };
    auto waiter = [](decltype(make) job) -> asio::awaitable<int> {
        Result<NoDefault> got = co_await run_blocking(std::move(job));
        co_return got ? got->value : -1;
    };
    EXPECT_EQ(run(context, waiter(make)), 5);

    asio::io_context other;
    auto broken = []() -> int { throw std::runtime_error("broken"); };
    auto rethrows = [](decltype(broken) job) -> asio::awaitable<int> { co_return co_await run_blocking(std::move(job)); };
    EXPECT_THROW(run(other, rethrows(broken)), std::runtime_error);
}

asio::awaitable<NoDefault> no_default_after(std::chrono::milliseconds delay, int value) {
    co_await sleep_then(delay, 0);
    co_return NoDefault(value);
}

TEST(RunOn, AwaitsWorkOnAStrand) {
    asio::io_context context;
    auto waiter = [](asio::io_context& ctx) -> asio::awaitable<int> {
        NoDefault got = co_await run_on(asio::make_strand(ctx), no_default_after(1ms, 9));
        co_return got.value;
    };
    EXPECT_EQ(run(context, waiter(context)), 9);
}

TEST(JoinSet, TakesResultsInTheOrderTheTasksFinish) {
    asio::io_context context;
    auto waiter = [](asio::io_context& ctx) -> asio::awaitable<std::vector<int>> {
        JoinSet<int> set(ctx.get_executor(), 3);
        set.spawn(ctx, sleep_then(30ms, 3));
        set.spawn(ctx, sleep_then(1ms, 1));
        set.spawn(ctx, sleep_then(15ms, 2));
        std::vector<int> order;
        while (set.pending() > 0) {
            auto finished = co_await set.next();
            order.push_back(finished.value);
        }
        co_return order;
    };
    EXPECT_EQ(run(context, waiter(context)), (std::vector<int>{1, 2, 3}));
}

TEST(StartedTask, AnEndAfterTheLimitCanStillBeAwaited) {
    asio::io_context context;
    auto waiter = []() -> asio::awaitable<int> {
        StartedTask<int> task(co_await asio::this_coro::executor, sleep_then(30ms, 4));
        auto early = co_await task.outcome_within(1ms);
        if (early) co_return -1;
        auto late = co_await task.outcome_within(5s);
        co_return late ? unpack(std::move(*late)) : -2;
    };
    EXPECT_EQ(run(context, waiter()), 4);
}

}  // namespace
}  // namespace tolven::tasks
