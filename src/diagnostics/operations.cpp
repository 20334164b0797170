// The diagnostics operations on one remote, given the pinned adb and the remote's serial: the firmware
// build under the 15-second limit, a startup diagnostic under the 20-second limit, and the bug report
// under the 600-second limit, written into a fresh private directory, read back on a blocking worker
// and checked to be a ZIP archive. The report directory is removed on every path.

#include <exception>

#include "diagnostics/diagnostics.hpp"
#include "util/file.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace tolven::diagnostics {
namespace {

// What one report holds while it runs. The directory is declared last, so it goes before what the
// caller asked to keep (the gate's permit).
struct ReportHold {
    std::shared_ptr<void> keep_alive;
    ReportDir dir;
};

Result<std::string> read_report_file(const std::filesystem::path& file) {
    auto read = util::read_whole_file(file);
    if (!read) return fail(std::string(kBugReportReadFailed) + read.error().message());
    return std::move(read.value());
}

std::string collection_failure(const platform::ProcessFailure& failure) {
    if (failure.kind == platform::ProcessFailure::Kind::TimedOut) return std::string(kBugReportTimedOut);
    return std::string(kBugReportRunFailed) + failure.description;
}

}  // namespace

std::optional<std::string> firmware_build(const platform::ProcessOutput& output) {
    if (!output.success) return std::nullopt;
    const std::string text = text::from_utf8_lossy(output.stdout_bytes);
    const std::string_view build = text::trim(text);
    if (build.empty()) return std::nullopt;
    return std::string(build);
}

std::string diagnostic_output_text(const platform::ProcessOutput& output) {
    std::string text = text::from_utf8_lossy(output.stdout_bytes);
    text += text::from_utf8_lossy(output.stderr_bytes);
    return text;
}

DiagnosticVerdict judge_diagnostic_output(DiagnosticKind kind, const platform::ProcessOutput& output) {
    std::string text = diagnostic_output_text(output);
    if (!output.success) return {false, std::string(text::trim(text))};
    if (kind == DiagnosticKind::Relaunch)
        for (auto word : kRelaunchFailureWords)
            if (text.find(word) != std::string::npos) return {false, std::string(text::trim(text))};
    if (text.size() > kStartupOutputLimit) return {false, std::string(kStartupTooLarge)};
    return {true, std::move(text)};
}

std::string diagnostic_run_failure(const platform::ProcessFailure& failure) {
    if (failure.kind == platform::ProcessFailure::Kind::TimedOut) return std::string(kStartupTimedOut);
    return std::string(kStartupRunFailed) + failure.description;
}

boost::asio::awaitable<std::optional<std::string>> read_firmware_build(
    std::filesystem::path adb, std::string serial, std::shared_ptr<platform::AbortSignal> abandoned) {
    platform::ProcessCommand command = adb_shell_command(adb, serial, {"getprop", std::string(kFirmwareProperty)});
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kFirmwareTimeLimit, {}, std::move(abandoned));
    if (!run) co_return std::nullopt;
    co_return firmware_build(*run);
}

boost::asio::awaitable<DiagnosticVerdict> run_startup_diagnostic(std::filesystem::path adb, std::string serial,
                                                                 DiagnosticKind kind,
                                                                 std::shared_ptr<platform::AbortSignal> abandoned) {
    platform::ProcessCommand command = adb_shell_command(adb, serial, diagnostic_arguments(kind));
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kStartupTimeLimit, {}, std::move(abandoned));
    if (!run) co_return DiagnosticVerdict{false, diagnostic_run_failure(run.error())};
    co_return judge_diagnostic_output(kind, *run);
}

boost::asio::awaitable<Result<std::string>> collect_bug_report(std::filesystem::path adb, std::string serial,
                                                               std::shared_ptr<void> keep_alive,
                                                               std::shared_ptr<platform::AbortSignal> abandoned) {
    auto dir = create_report_dir();
    if (!dir) co_return fail(std::move(dir.error()));

    // Shared with the blocking workers: whoever lets go last removes the directory and lets keep_alive go.
    auto hold = std::make_shared<ReportHold>(ReportHold{std::move(keep_alive), std::move(*dir)});
    const std::filesystem::path report_file = hold->dir.report_file();
    platform::ProcessCommand command = adb_bugreport_command(adb, serial, report_file);

    std::optional<std::string> failure;
    std::string bytes;
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kBugReportTimeLimit, hold, std::move(abandoned));
    if (!run) {
        failure = collection_failure(run.error());
    } else if (!run->success) {
        failure = std::string(kBugReportFailed) + std::string(text::trim(text::from_utf8_lossy(run->stderr_bytes)));
    } else {
        auto read = [report_file, keep = std::shared_ptr<ReportHold>(hold)]() mutable {
            const std::shared_ptr<ReportHold> held = std::move(keep);
            return read_report_file(report_file);
        };
        std::optional<Result<std::string>> read_result;
        try {
            read_result = co_await tasks::run_blocking(std::move(read));
        } catch (const std::exception& error) {
            failure = std::string(kBugReportTaskFailed) + error.what();
        }
        if (read_result && !*read_result) {
            failure = std::move(*read_result).error();
        } else if (read_result) {
            bytes = std::move(**read_result);
            if (!is_zip_archive(bytes)) failure = std::string(kBugReportNotZip);
        }
    }

    hold->dir.remove();
    hold.reset();
    if (failure) co_return fail(std::move(*failure));
    co_return std::move(bytes);
}

}  // namespace tolven::diagnostics
