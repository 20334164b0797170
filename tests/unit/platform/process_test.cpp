/*
 * Starts real programs through run_process and checks what the child receives, what comes back and
 * how a run is cut short. Most tests build a shell script with sh. Those that leave a background
 * job have the script write its pid to a file in a TempDir, which wait_for_pid reads so that
 * process_ended can watch the job or the test can kill it. The time bounds lie well below the 30
 * second sleeps, so a run that waited for a sleeper fails. The tests need /proc and the programs
 * at the absolute paths given.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {
using namespace tolven::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

ProcessCommand sh(std::string script, std::vector<std::string> extra = {}) {
    ProcessCommand c;
    c.program = "/bin/sh";
    // The word after the script becomes $0, so the extra arguments start at $1. Without it the
    // first extra would be taken as $0 and be missing from "$@".
    c.args = {"-c", std::move(script), "sh"};
    for (auto& e : extra) c.args.push_back(std::move(e));
    return c;
}

using tolven::test_support::read_file;
using tolven::test_support::TempDir;

// Waits until the file holds a line (a pid written by a background shell job).
pid_t wait_for_pid(const fs::path& p) {
    // Tries 200 times, 10 ms apart, so it gives up after about two seconds and returns -1.
    for (int i = 0; i < 200; ++i) {
        auto text = read_file(p);
        // The line end shows that echo has written the whole number; a pid without it could be cut
        // short.
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Gone, or a zombie that nobody in this container reaps.
bool process_ended(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        // Signal 0 delivers nothing and only asks whether the process can be signalled.
        if (::kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself hold blanks or a parenthesis, so
        // the last one is sought. In "123 (sleep) Z" the state letter is two places after it.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(RunProcess, PassesArgumentsAsTheyAre) {
    // "for a" without a list walks the positional parameters. The brackets make an empty argument
    // visible and show whether one was split or expanded.
    auto run = run_process(sh("for a; do printf '[%s]\\n' \"$a\"; done", {"a b", "", "'q'", "$HOME", "*"}));
    ASSERT_TRUE(run.ok()) << run.error().description;
    EXPECT_EQ(run->stdout_bytes, "[a b]\n[]\n['q']\n[$HOME]\n[*]\n");
    EXPECT_TRUE(run->success);
}

TEST(RunProcess, ChildGetsExactlyTheGivenEnvironment) {
    ::setenv("TOLVEN_SHOULD_NOT_LEAK", "1", 1);
    ProcessCommand c;
    // Run directly, because a shell could add variables of its own, such as PWD, to the output.
    c.program = "/usr/bin/env";
    c.environment = {{"HOME", "/home/x"}, {"ODD", "two words=and more"}};
    auto run = run_process(c);
    ASSERT_TRUE(run.ok()) << run.error().description;
    EXPECT_EQ(run->stdout_bytes, "HOME=/home/x\nODD=two words=and more\n");

    // An empty environment must stay empty and not fall back to that of the parent.
    c.environment.clear();
    run = run_process(c);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "");
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
    ProcessCommand c;
    c.program = "/bin/readlink";
    // The link is resolved by readlink itself, so it names the child's own standard input.
    c.args = {"/proc/self/fd/0"};
    auto run = run_process(c);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "/dev/null\n");
}

TEST(RunProcess, NoDescriptorOfTheParentReachesTheChild) {
    // One opened without close-on-exec on purpose (as a careless library might), one with it.
    int plain = ::open("/dev/null", O_RDONLY);
    int cloexec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Numbers below 3 are the standard streams, which the child does have, and would look like
    // leaks.
    ASSERT_GE(plain, 3);
    auto run = run_process(sh("for fd in " + std::to_string(plain) + " " + std::to_string(cloexec) +
                              "; do test -e /proc/self/fd/$fd && echo leaked $fd; done; echo done"));
    ::close(plain);
    ::close(cloexec);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "done\n");
}

TEST(RunProcess, ExitStatusAndSignalDeath) {
    // A run counts as ok once the program has started and ended, whatever its status. Death by a
    // signal leaves the exit code empty, so it cannot be confused with a number.
    struct Case {
        std::string script;
        bool success;
        std::optional<int> code;
    } cases[] = {
        {"exit 0", true, 0},
        {"exit 3", false, 3},
        {"kill -9 $$", false, std::nullopt},
        {"kill -TERM $$", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto run = run_process(sh(c.script));
        ASSERT_TRUE(run.ok()) << c.script;
        EXPECT_EQ(run->success, c.success) << c.script;
        EXPECT_EQ(run->exit_code, c.code) << c.script;
    }
}

TEST(RunProcess, BothStreamsOfAMebibyteAreDrainedTogether) {
    // Whichever stream is read first, the other would fill its pipe and stall the child.
    auto run = run_process(sh("/usr/bin/head -c 1048576 /dev/zero >&2; /usr/bin/head -c 1048576 /dev/zero; "
                              "/usr/bin/head -c 1048576 /dev/zero >&2"),
                           RunLimits{30s});
    ASSERT_TRUE(run.ok()) << run.error().description;
    // The first and the last head both write to standard error, one on each side of the output to
    // the other stream.
    EXPECT_EQ(run->stderr_bytes.size(), 2u * 1048576);
    EXPECT_EQ(run->stdout_bytes.size(), 1048576u);
}

TEST(RunProcess, OutputBeyondTheCapIsReadAndDropped) {
    RunLimits limits;
    // The cap holds for each stream by itself: the five bytes of "tail\n" fit whole while the
    // other stream is cut to ten.
    limits.max_output_bytes = 10;
    auto run = run_process(sh("/usr/bin/head -c 1048576 /dev/zero; echo tail >&2"), limits);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes.size(), 10u);
    EXPECT_TRUE(run->stdout_truncated);
    EXPECT_EQ(run->stderr_bytes, "tail\n");
    EXPECT_FALSE(run->stderr_truncated);
    // The rest of the mebibyte has to be read, or the child would block on a full pipe or die
    // writing to a closed one.
    EXPECT_TRUE(run->success);
}

TEST(RunProcess, TimeLimitKillsTheWholeProcessGroup) {
    TempDir dir;
    const auto pid_file = dir.path / "grandchild";
    const auto started = std::chrono::steady_clock::now();
    // The sleeper stays in the shell's process group, and wait keeps the shell alive until the
    // limit. Killing the shell alone would leave the sleeper running, which the last check would
    // notice.
    auto run = run_process(sh("/bin/sleep 30 & echo $! > \"$1\"; wait", {pid_file.string()}), RunLimits{300ms});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_EQ(run.error().description, "timed out");
    EXPECT_LT(took, 5s);
    const pid_t grandchild = wait_for_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunProcess, AbortFromAnotherThreadKillsTheWholeProcessGroup) {
    TempDir dir;
    const auto pid_file = dir.path / "grandchild";
    RunLimits limits;
    // Far longer than the abort takes, so the time limit cannot be what ends the run.
    limits.time_limit = 60s;
    limits.abort = std::make_shared<tolven::platform::AbortSignal>();
    // The thread holds its own share of the signal. Its pause gives the script time to write the
    // pid first.
    std::thread caller_gone([signal = limits.abort] {
        std::this_thread::sleep_for(300ms);
        signal->trigger();
    });
    const auto started = std::chrono::steady_clock::now();
    auto run = run_process(sh("/bin/sleep 30 & echo $! > \"$1\"; wait", {pid_file.string()}), limits);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, since leaving the test with a joinable thread would
    // terminate the whole program.
    caller_gone.join();
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::Abandoned);
    EXPECT_LT(took, 5s);
    const pid_t grandchild = wait_for_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunProcess, AnUntriggeredAbortChangesNothing) {
    RunLimits limits;
    limits.abort = std::make_shared<tolven::platform::AbortSignal>();
    auto run = run_process(sh("echo hi"), limits);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->stdout_bytes, "hi\n");
}

TEST(RunProcess, TimeLimitDoesNotWaitForPipesHeldOutsideTheGroup) {
    TempDir dir;
    const auto pid_file = dir.path / "escaped";
    const auto started = std::chrono::steady_clock::now();
    // setsid moves the sleeper to a session of its own, out of reach of a kill sent to the group,
    // while it still holds the output pipes open. Waiting for their end would take 30 seconds.
    auto run = run_process(sh("/usr/bin/setsid /bin/sleep 30 & echo $! > \"$1\"; /bin/sleep 30", {pid_file.string()}),
                           RunLimits{300ms});
    const auto took = std::chrono::steady_clock::now() - started;
    const pid_t escaped = wait_for_pid(pid_file);
    // Done before the checks, so that a failed ASSERT leaves no sleeper behind. The guard matters
    // because kill with -1 would signal every process it is allowed to.
    if (escaped > 0) ::kill(escaped, SIGKILL);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_LT(took, 5s);
}

TEST(RunProcess, ExitedChildIsAnsweredThoughAGrandchildHoldsThePipes) {
    TempDir dir;
    const auto pid_file = dir.path / "escaped";
    const auto started = std::chrono::steady_clock::now();
    // The shell exits at once, but the pipes do not reach their end while the sleeper holds them.
    // The output written before the exit must still be returned, along with the code 4.
    auto run = run_process(sh("echo out; /usr/bin/setsid /bin/sleep 30 & echo $! > \"$1\"; exit 4", {pid_file.string()}));
    const auto took = std::chrono::steady_clock::now() - started;
    const pid_t escaped = wait_for_pid(pid_file);
    if (escaped > 0) ::kill(escaped, SIGKILL);
    ASSERT_TRUE(run.ok()) << run.error().description;
    EXPECT_EQ(run->stdout_bytes, "out\n");
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_LT(took, 10s);
}

TEST(RunProcess, NulAnywhereIsAStartFailure) {
    using namespace std::string_literals;
    ProcessCommand with_arg = sh("echo ran");
    // The s suffix keeps the bytes after the NUL; a plain literal would be cut there and test
    // nothing.
    with_arg.args.push_back("a\0b"s);
    ProcessCommand with_value = sh("echo ran");
    with_value.environment = {{"HOME", "/x\0/y"s}};
    ProcessCommand with_name = sh("echo ran");
    with_name.environment = {{"HO\0ME"s, "x"}};
    ProcessCommand with_program = sh("echo ran");
    // Passed on as a C string this would end at the NUL and start /bin/sh, so it has to be refused
    // beforehand.
    with_program.program = fs::path("/bin/sh\0x"s);
    for (const auto* c : {&with_arg, &with_value, &with_name, &with_program}) {
        auto run = run_process(*c);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().kind, ProcessFailure::Kind::Start);
        EXPECT_FALSE(run.error().description.empty());
    }
}

TEST(RunProcess, MissingProgramIsAStartFailureWithTheSystemError) {
    ProcessCommand c;
    c.program = "/nonexistent/adb";
    auto run = run_process(c);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, ProcessFailure::Kind::Start);
    // The system's own text for a missing file, passed on without the program name or a prefix.
    EXPECT_EQ(run.error().description, "No such file or directory");
}

TEST(RunProcess, ProgramIsNeverSearchedInPath) {
    ProcessCommand c;
    c.program = "sh";  // relative: only ./sh would do, PATH is not consulted
    c.environment = {{"PATH", "/bin:/usr/bin"}};
    auto run = run_process(c);
    EXPECT_FALSE(run.ok());
}

TEST(Paths, ExecutableAndTemporaryDirectory) {
    auto exe = current_executable_path();
    ASSERT_TRUE(exe.has_value());
    // Ties the test to the name of its own executable; renaming that build target means changing
    // this line.
    EXPECT_EQ(exe->filename(), "unit_platform");
    EXPECT_TRUE(fs::is_directory(temporary_directory()));
}

}  // namespace
