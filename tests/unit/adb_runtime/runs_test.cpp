/*
 * Covers adb runs from building the command to interpreting the output. The first tests check pure
 * helpers: quoting, failure text, the version line and the command's environment. The AdbRuns
 * tests then start the fake adb as a real process, scripted through its scenario file, and compare
 * both the answers and the logged calls. The environment is shared by the whole process, so the
 * tests that depend on it set it before building a command.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/fake_platform_tools.hpp"

namespace {
using namespace tolven::adb_runtime;
using tolven::testing::FakePlatformTools;

// Inside single quotes the shell expands nothing, so only the single quote needs care: it closes
// the word, adds an escaped quote and opens the word again. "it's" therefore becomes 'it'\''s'. An
// empty argument must still produce '' or it would vanish from the command line.
TEST(QuoteForRemoteShell, EachArgumentIsOneLiteralWord) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"pm", "'pm'"},
        {"", "''"},
        {"com.x; reboot", "'com.x; reboot'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$(id) `id` \"q\" \\n", "'$(id) `id` \"q\" \\n'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_for_remote_shell(c.in), c.out) << c.in;
}

// The chosen stream is trimmed, inner line breaks stay, and a stream holding only white space
// counts as empty. That includes Unicode white space such as U+00A0, so the fourth case falls
// through to the bare message.
TEST(AdbFailureMessage, StandardErrorThenStandardOutputThenMessageAlone) {
    struct Case {
        std::string err, out, expected;
    } cases[] = {
        {"  boom \n", "ignored", "Uninstall failed: boom"},
        {" \t\n", "  Failure [X]  \n", "Uninstall failed: Failure [X]"},
        {"", "", "Uninstall failed"},
        {"\u00a0\u2003", " \u3000", "Uninstall failed"},
        {"", "line one\nline two\n", "Uninstall failed: line one\nline two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adb_failure_message("Uninstall failed", AdbCommandOutput{c.out, c.err, false}), c.expected);
}

// The marker may stand on a later line, after daemon noise. The line loses its "\r" but keeps its
// blanks; trimming is left to the version probe. Empty output gives an empty line.
TEST(ChooseVersionLine, MarkerLineElseFirstLine) {
    struct Case {
        std::string output, expected;
    } cases[] = {
        {"Android Debug Bridge version 1.0.41\nVersion 34\n", "Android Debug Bridge version 1.0.41"},
        {"* daemon noise\r\n  Android Debug Bridge version 1.0.39  \r\nx\n", "  Android Debug Bridge version 1.0.39  "},
        {"first\nsecond\n", "first"},
        {"android debug bridge version 1\n", "android debug bridge version 1"},
        {"\n", ""},
        {"", ""},
        {"no newline", "no newline"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_version_line(c.output), c.expected) << c.output;
}

// Puts the bridge's environment back as it was.
struct SavedEnvironment {
    // nullopt records a variable that was not set, which is different from one set to an empty
    // string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit SavedEnvironment(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = ::getenv(n);
            saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    // Runs even when an ASSERT leaves the test early, so changed variables do not leak into later
    // tests.
    ~SavedEnvironment() {
        for (const auto& [n, v] : saved) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
    }
};

TEST(PinnedAdbCommand, ClearedEnvironmentWithThePassedVariablesInOrder) {
    // Must come before the first setenv and name each variable changed below, or the old values
    // are lost.
    SavedEnvironment restore{"HOME", "TMP", "TMPDIR", "PATH", "ANDROID_ADB_SERVER_PORT", "USERPROFILE",
                             "LOCALAPPDATA", "APPDATA", "SystemRoot", "TEMP"};
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("TMP", "/tmp/t", 1);
    ::setenv("TMPDIR", "/tmp/d", 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", "1", 1);
    // Clears values inherited from the host, which could otherwise add entries to the expected
    // list.
    for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "SystemRoot", "TEMP"}) ::unsetenv(name);
    ::setenv("SystemRoot", "C:\\Windows", 1);

    const auto command = pinned_adb_command("/opt/pt/platform-tools/adb");
    EXPECT_EQ(command.program, "/opt/pt/platform-tools/adb");
    EXPECT_TRUE(command.args.empty());
    EXPECT_TRUE(command.no_console_window);
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& v : command.environment) env.emplace_back(v.name, v.value);
    // PATH and ANDROID_ADB_SERVER_PORT were set above yet must not be passed on. The order is the
    // command's own and not the order of the setenv calls.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"HOME", "/home/tester"}, {"TMPDIR", "/tmp/d"}, {"SystemRoot", "C:\\Windows"}, {"TMP", "/tmp/t"}};
    EXPECT_EQ(env, expected);
}

class AdbRuns : public ::testing::Test {
protected:
    // Runs after the fake member is built, so HOME can point into its temporary directory. The
    // environment check below relies on this value.
    void SetUp() override {
        ::setenv("HOME", fake.root.path.c_str(), 1);
        ::unsetenv("TMPDIR");
    }
    FakePlatformTools fake;
};

TEST_F(AdbRuns, ShellArgumentsReachAdbQuotedAndTheEnvironmentIsExact) {
    // The rule lists the plain words, while the logged argv further down holds their quoted forms.
    fake.set_scenario(R"({"devices": [{"serial": "VX1"}],
        "rules": [{"shell": ["pm", "list", "packages", "it's; x"], "stdout": "package:/a=it's; x\n"}]})");
    auto run = run_pinned_adb_shell(fake.location(), "VX1", {"pm", "list", "packages", "it's; x"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->success);
    EXPECT_EQ(run->stdout_text, "package:/a=it's; x\n");
    const auto calls = fake.calls();
    EXPECT_NE(calls.find(R"("argv": ["-s", "VX1", "shell", "'pm'", "'list'", "'packages'", "'it'\\''s; x'"])"),
              std::string::npos)
        << calls;
    // The closing brace directly after the value makes this an exact match: HOME is the only
    // variable the child received.
    EXPECT_NE(calls.find(R"("env": {"HOME": ")" + fake.root.path.string() + R"("})"), std::string::npos) << calls;
    // No descriptor beyond the three standard ones reaches the child.
    EXPECT_NE(calls.find(R"("fds": [0, 1, 2])"), std::string::npos) << calls;
}

// A non-zero exit is still an ok() result, because adb did run; success carries the exit state.
// The byte that is not valid UTF-8 arrives as U+FFFD, the bytes EF BF BD.
TEST_F(AdbRuns, ShellOutputWhateverTheExitCodeWithInvalidUtf8Replaced) {
    fake.set_scenario(R"({"devices": [{"serial": "VX1"}],
        "rules": [{"shell": ["pm", "uninstall", "a"], "stdout": "Fail", "stdout_b64": "/w==", "stderr": "no", "exit": 1}]})");
    auto run = run_pinned_adb_shell(fake.location(), "VX1", {"pm", "uninstall", "a"});
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_FALSE(run->success);
    EXPECT_EQ(run->stdout_text, "Fail\xEF\xBF\xBD");
    EXPECT_EQ(run->stderr_text, "no");
}

// Standard error is kept out of the answer, and the list is returned untrimmed with its blank last
// line.
TEST_F(AdbRuns, DeviceListIsTheStandardOutputOfASuccessfulRun) {
    fake.set_scenario(R"({"devices_output": "List of devices attached\nVX1 device usb:1-1 model:VX24\n\n",
        "rules": [{"argv": ["devices", "-l"], "stderr": "* daemon started\n", "times": 0}]})");
    auto devices = list_adb_devices(fake.location());
    ASSERT_TRUE(devices.ok()) << devices.error();
    EXPECT_EQ(*devices, "List of devices attached\nVX1 device usb:1-1 model:VX24\n\n");
}

// Here a non-zero exit is a failure with a fixed text, without the "x" and "boom" that adb wrote.
// The version probe reports through its status fields instead of a Result, and pinned stays true.
TEST_F(AdbRuns, FailuresOfTheThreeRuns) {
    fake.set_scenario(R"({"rules": [{"argv": ["devices", "-l"], "stdout": "x", "stderr": "boom", "exit": 1},
                                    {"argv": ["version"], "exit": 2}]})");
    auto devices = list_adb_devices(fake.location());
    ASSERT_FALSE(devices.ok());
    EXPECT_EQ(devices.error(), "Pinned adb device enumeration failed");
    auto status = probe_adb_version(fake.location());
    EXPECT_FALSE(status.adbAvailable);
    EXPECT_EQ(status.reason, "Pinned adb version probe failed");
    EXPECT_EQ(status.adbVersion, std::nullopt);
    EXPECT_TRUE(status.pinned);
}

// Without a marker line the first line is used. A line that is empty after trimming makes adb
// unavailable, with a reason in place of a version.
TEST_F(AdbRuns, VersionProbeTakesTheMarkerLineTrimmed) {
    struct Case {
        std::string output_json;
        bool available;
        std::string text;
    } cases[] = {
        {R"("Android Debug Bridge version 1.0.41\nVersion 34.0.5\n")", true, "Android Debug Bridge version 1.0.41"},
        {R"("adb: warning\n  Android Debug Bridge version 1.0.39 \n")", true, "Android Debug Bridge version 1.0.39"},
        {R"("  something else  \nmore\n")", true, "something else"},
        {R"("\n")", false, "Pinned adb version output was empty"},
        {R"("")", false, "Pinned adb version output was empty"},
    };
    for (const auto& c : cases) {
        // output_json is already a quoted JSON string, so it is spliced in unchanged.
        fake.set_scenario(R"({"version_output": )" + c.output_json + "}");
        auto status = probe_adb_version(fake.location());
        EXPECT_EQ(status.adbAvailable, c.available) << c.output_json;
        if (c.available) {
            EXPECT_EQ(status.adbVersion, c.text);
            EXPECT_EQ(status.reason, std::nullopt);
        } else {
            EXPECT_EQ(status.reason, c.text);
            EXPECT_EQ(status.adbVersion, std::nullopt);
        }
    }
}

TEST_F(AdbRuns, MissingAdbIsNotFoundAndUnstartableAdbIsARunFailure) {
    fake.manifest(R"({"adbRelativePath": "platform-tools/missing"})");
    EXPECT_EQ(list_adb_devices(fake.location()).error(), "Pinned adb runtime not found");
    EXPECT_EQ(probe_adb_version(fake.location()).reason, "Pinned adb runtime not found");
    EXPECT_EQ(run_pinned_adb_shell(fake.location(), "X", {"ls"}).error(), "Pinned adb runtime not found");

    // An empty path resolves to the directory itself, which does not count as an adb runtime.
    fake.manifest(R"({"adbRelativePath": ""})");
    EXPECT_EQ(list_adb_devices(fake.location()).error(), "Pinned adb runtime not found");

    // Without execute permission the file is still found, so the failure moves to the start of the
    // process. Each operation adds its own prefix to the system's error text.
    fake.manifest(R"({"adbRelativePath": "platform-tools/adb"})");
    ::chmod(fake.adb.c_str(), 0644);
    EXPECT_EQ(list_adb_devices(fake.location()).error(),
              "Failed to run pinned adb device enumeration: Permission denied");
    EXPECT_EQ(probe_adb_version(fake.location()).reason, "Failed to run pinned adb: Permission denied");
    EXPECT_EQ(run_pinned_adb_shell(fake.location(), "X", {"ls"}).error(),
              "Failed to run pinned adb command: Permission denied");
}

TEST_F(AdbRuns, ANulInTheSerialIsAStartFailureNotATruncation) {
    using namespace std::string_literals;
    fake.set_scenario(R"({"devices": [{"serial": "VX1"}]})");
    // The s suffix keeps the bytes after the NUL. Cut at the NUL, the serial would be "VX1", a
    // device the scenario does hold, and the command would reach it.
    auto run = run_pinned_adb_shell(fake.location(), "VX1\0evil"s, {"ls"});
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(run.error().starts_with("Failed to run pinned adb command: ")) << run.error();
    // An empty log shows that the fake was never started.
    EXPECT_EQ(fake.calls(), "");
}

}  // namespace
