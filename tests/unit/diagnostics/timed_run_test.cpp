// What the timed run adds to the process runner: the run on a blocking worker with its result handed
// back, the limit passed on, and what it keeps alive let go before the awaiting task resumes.

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "test_support.hpp"

namespace {
using namespace std::chrono_literals;
using tolven::diagnostics::run_with_time_limit;
using tolven::diagnostics::TimedRunResult;
using tolven::diagnostics_test::await_on_own_context;
using tolven::platform::ProcessCommand;
using tolven::platform::ProcessFailure;

ProcessCommand sh(std::string script) {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    return command;
}

TEST(TimedRun, FinishedChildGivesItsOutputAndExitCode) {
    TimedRunResult run = await_on_own_context(run_with_time_limit(sh("printf abc; printf def >&2; exit 3"), 5s));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_bytes, "abc");
    EXPECT_EQ(run->stderr_bytes, "def");
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->exit_code, 3);
}

// The limit reaches the run; how a run is killed at it is the process runner's own (platform tests).
TEST(TimedRun, ARunPastTheLimitIsATimedOutFailure) {
    const auto started = std::chrono::steady_clock::now();
    TimedRunResult run = await_on_own_context(run_with_time_limit(sh("sleep 60"), 300ms));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

// What the run was asked to keep alive stays with it until the child is gone, and is let go before the
// awaiting task resumes.
TEST(TimedRun, KeepAliveIsHeldForTheRunAndReleasedBeforeResuming) {
    auto token = std::make_shared<int>(7);
    std::weak_ptr<int> watch = token;
    auto task = [&]() -> boost::asio::awaitable<long> {
        TimedRunResult run = co_await run_with_time_limit(sh("sleep 0.2"), 5s, std::move(token));
        co_return watch.use_count();
    };
    EXPECT_EQ(await_on_own_context(task()), 0);
}

}  // namespace
