// The timed run as the handlers use it, with limits short enough for a test: the child's whole group is
// killed at the limit, the run does not wait for pipes that a grandchild holds open, and stdin is null.

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "test_support.hpp"

namespace {
using namespace std::chrono_literals;
using tolven::diagnostics::run_with_time_limit;
using tolven::diagnostics::TimedRunResult;
using tolven::diagnostics_test::await_on_own_context;
using tolven::diagnostics_test::process_ended;
using tolven::test_support::read_file;
using tolven::test_support::TempDir;
using tolven::platform::ProcessCommand;
using tolven::platform::ProcessFailure;

ProcessCommand sh(std::string script) {
    ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", std::move(script)};
    return command;
}

pid_t pid_from(const std::filesystem::path& file) {
    for (int i = 0; i < 300; ++i) {
        std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

TEST(TimedRun, FinishedChildGivesItsOutputAndExitCode) {
    TimedRunResult run = await_on_own_context(run_with_time_limit(sh("printf abc; printf def >&2; exit 3"), 5s));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_bytes, "abc");
    EXPECT_EQ(run->stderr_bytes, "def");
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->exit_code, 3);
}

TEST(TimedRun, StandardInputIsTheNullDevice) {
    TimedRunResult run = await_on_own_context(run_with_time_limit(sh("wc -c; readlink /proc/self/fd/0"), 5s));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdout_bytes, "0\n/dev/null\n");
}

TEST(TimedRun, LimitKillsTheWholeGroupWithoutWaitingForHeldPipes) {
    TempDir scratch;
    const auto pid_file = scratch.path / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    TimedRunResult run = await_on_own_context(
        run_with_time_limit(sh("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; sleep 60"), 400ms));
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    const pid_t grandchild = pid_from(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_ended(grandchild));
}

// A grandchild in a session of its own outlives the group kill and keeps the pipes open: the run still
// ends at the limit.
TEST(TimedRun, LimitDoesNotWaitForAnEscapedGrandchild) {
    TempDir scratch;
    const auto pid_file = scratch.path / "escaped";
    const auto started = std::chrono::steady_clock::now();
    TimedRunResult run = await_on_own_context(run_with_time_limit(
        sh("setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" + pid_file.string() + "' & sleep 60"), 400ms));
    const auto took = std::chrono::steady_clock::now() - started;
    const pid_t escaped = pid_from(pid_file);
    if (escaped > 0) ::kill(escaped, SIGKILL);

    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_LT(took, 5s);
    ASSERT_GT(escaped, 0);
}

TEST(TimedRun, MissingProgramIsAStartFailure) {
    ProcessCommand command;
    command.program = "/nonexistent/adb";
    TimedRunResult run = await_on_own_context(run_with_time_limit(command, 5s));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::Start);
    EXPECT_EQ(run.error().description, std::system_category().message(ENOENT));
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
