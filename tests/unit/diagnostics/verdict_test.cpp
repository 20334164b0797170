// How a finished diagnostic run turns into its reply text: exit code, relaunch words, size limit, the
// lossy conversion, and the firmware build.

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"

namespace {
using tolven::diagnostics::DiagnosticKind;
using tolven::diagnostics::firmware_build;
using tolven::diagnostics::judge_diagnostic_output;
using tolven::diagnostics::kStartupOutputLimit;
using tolven::diagnostics::kStartupTooLarge;
using tolven::platform::ProcessOutput;

// Builds the output of a child that exited by itself, with success derived from the exit code so
// that the two agree. A test for a killed child has to change both fields afterwards.
ProcessOutput finished(std::string out, std::string err, int exit_code) {
    ProcessOutput output;
    output.stdout_bytes = std::move(out);
    output.stderr_bytes = std::move(err);
    output.exit_code = exit_code;
    output.success = exit_code == 0;
    return output;
}

struct VerdictCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    DiagnosticKind kind;
    ProcessOutput output;
    bool success;
    std::string text;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, Judged) {
    const auto& c = GetParam();
    auto verdict = judge_diagnostic_output(c.kind, c.output);
    EXPECT_EQ(verdict.success, c.success);
    EXPECT_EQ(verdict.text, c.text);
}

const std::string kAtLimit(kStartupOutputLimit, 'x');
// U+FFFD in UTF-8: three bytes that stand in for an invalid sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

// The rows fix the order of the steps. Both streams are joined before the relaunch words are
// searched, so "Err" and "or: x" together fail. Failure text is trimmed at its ends only: " out\n"
// and "err \n" give "out\nerr", while success text keeps its blanks. Size is measured after
// conversion: limit - 2 bytes plus one invalid byte become limit + 1 and are refused. Each
// stream's stray byte gets its own replacement.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"StdoutThenStderrUntrimmed", DiagnosticKind::Logs, finished("abc", "def", 0), true, "abcdef"},
        VerdictCase{"SuccessKeepsBlanks", DiagnosticKind::Context, finished("  a\n", "", 0), true, "  a\n"},
        VerdictCase{"NonZeroExitTrimmed", DiagnosticKind::Logs, finished(" out\n", "err \n", 2), false, "out\nerr"},
        VerdictCase{"NonZeroExitSilent", DiagnosticKind::Context, finished("", "", 1), false, ""},
        VerdictCase{"RelaunchErrorWord", DiagnosticKind::Relaunch, finished("Starting\nError: no activity\n", "", 0),
                    false, "Starting\nError: no activity"},
        VerdictCase{"RelaunchExceptionOnStderr", DiagnosticKind::Relaunch, finished("", "java.lang.SecurityException\n", 0),
                    false, "java.lang.SecurityException"},
        VerdictCase{"RelaunchPermissionDenial", DiagnosticKind::Relaunch,
                    finished("Permission Denial: starting Intent\n", "", 0), false, "Permission Denial: starting Intent"},
        VerdictCase{"RelaunchLowerCaseErrorPasses", DiagnosticKind::Relaunch, finished("error: none\n", "", 0), true,
                    "error: none\n"},
        VerdictCase{"RelaunchWordSplitAcrossStreams", DiagnosticKind::Relaunch, finished("Err", "or: x", 0), false,
                    "Error: x"},
        VerdictCase{"LogsMayMentionErrors", DiagnosticKind::Logs, finished("Error: x Exception\n", "", 0), true,
                    "Error: x Exception\n"},
        VerdictCase{"ContextMayMentionErrors", DiagnosticKind::Context, finished("Permission Denial Error:", "", 0),
                    true, "Permission Denial Error:"},
        VerdictCase{"ExactlyAtLimit", DiagnosticKind::Logs, finished(kAtLimit, "", 0), true, kAtLimit},
        VerdictCase{"OneBytePastLimit", DiagnosticKind::Logs, finished(kAtLimit, "y", 0), false,
                    std::string(kStartupTooLarge)},
        // Each invalid byte becomes three: the length counted is that of the converted text.
        VerdictCase{"LimitCountsConvertedText", DiagnosticKind::Logs,
                    finished(std::string(kStartupOutputLimit - 2, 'x') + "\xFF", "", 0), false,
                    std::string(kStartupTooLarge)},
        VerdictCase{"InvalidBytesReplaced", DiagnosticKind::Logs, finished("a\xFF", "\xC3", 0), true,
                    "a" + kReplacement + kReplacement},
        // The limit is for success replies only.
        VerdictCase{"FailureCarriesLongOutput", DiagnosticKind::Logs, finished(kAtLimit + "z", "", 1), false,
                    kAtLimit + "z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareBuild, TrimmedStdoutOfASuccessfulRun) {
    EXPECT_EQ(firmware_build(finished("VX24.3.1.0042\r\n", "warning\n", 0)), "VX24.3.1.0042");
    // The literal is split because a hex escape takes as many hex digits as follow; written in one
    // piece, "b" would be read as part of the escape.
    EXPECT_EQ(firmware_build(finished("\xFF" "b\n", "", 0)), "\xEF\xBF\xBD" "b");
}

TEST(FirmwareBuild, NothingUsable) {
    // Blanks alone trim down to nothing, which counts as no build rather than as an empty one.
    EXPECT_EQ(firmware_build(finished(" \n\t", "", 0)), std::nullopt);
    // Standard error is not a fallback: a version printed there is ignored.
    EXPECT_EQ(firmware_build(finished("", "VX24.3.1\n", 0)), std::nullopt);
    EXPECT_EQ(firmware_build(finished("VX24.3.1\n", "", 1)), std::nullopt);
    ProcessOutput killed = finished("VX24.3.1\n", "", 0);
    // A run without an exit code, as when a signal ends the child. Its complete-looking output
    // must not be used.
    killed.exit_code.reset();
    killed.success = false;
    EXPECT_EQ(firmware_build(killed), std::nullopt);
}

}  // namespace
