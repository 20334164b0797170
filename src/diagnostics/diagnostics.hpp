#pragma once
// Diagnostics of the selected remote: its firmware build, the three startup diagnostics around the main
// app (log dump, context report, relaunch) and the bug report download. Every adb run here has a time
// limit; the child's process group is killed when it passes.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/router.hpp"
#include "platform/abort_signal.hpp"
#include "platform/process.hpp"
#include "util/result.hpp"

namespace tolven::diagnostics {

// --- Limits (fixed, not settings) -----------------------------------------------------------------

inline constexpr std::chrono::seconds kFirmwareTimeLimit{15};
inline constexpr std::chrono::seconds kStartupTimeLimit{20};
inline constexpr std::chrono::seconds kBugReportTimeLimit{600};
// Longest startup diagnostic output text (stdout then stderr, after the lossy UTF-8 conversion) that
// still makes a success reply.
inline constexpr std::size_t kStartupOutputLimit = 2 * 1024 * 1024;

// --- Remote commands --------------------------------------------------------------------------------

// The words after "shell". They reach the remote's shell as they stand: its operators are meant.
inline constexpr std::string_view kFirmwareProperty = "ro.build.display.id";
inline constexpr std::string_view kRelaunchCommand =
    "am force-stop com.tolven.remote && am start -W -n com.tolven.remote/.views.SplashActivity";
// Nine sections, each an echo of its heading and its commands, all joined by "; ".
inline constexpr std::string_view kContextScript =
    "echo \"=== Firmware ===\"; "
    "getprop ro.build.display.id; "
    "getprop ro.build.version.release; "
    "echo \"=== Launcher package ===\"; "
    "dumpsys package com.tolven.remote | grep -E "
    "\"versionCode=|versionName=|codePath=|lastUpdateTime=|primaryCpuAbi=\"; "
    "echo \"=== Launcher activity ===\"; "
    "dumpsys activity activities | grep -A 35 \"packageName=com.tolven.remote\" | head -n 100; "
    "echo \"=== Native crash DropBox (system app) ===\"; "
    "dumpsys dropbox --print system_app_native_crash | tail -n 300; "
    "echo \"=== Native crash DropBox (user app) ===\"; "
    "dumpsys dropbox --print data_app_native_crash | tail -n 300; "
    "echo \"=== Launcher process exit history ===\"; "
    "dumpsys activity exit-info com.tolven.remote | head -n 120; "
    "echo \"=== System tombstone DropBox ===\"; "
    "dumpsys dropbox --print SYSTEM_TOMBSTONE | tail -n 300; "
    "echo \"=== Tombstone availability ===\"; "
    "ls -lt /data/tombstones 2>&1 | head -n 30; "
    "echo \"=== Readable recent tombstones ===\"; "
    "for f in $(ls -t /data/tombstones/tombstone_[0-9][0-9] 2>/dev/null | head -n 3); "
    "do echo \"=== $f ===\"; head -n 300 \"$f\" 2>&1; done";

enum class DiagnosticKind { Logs, Context, Relaunch };

// The arguments after "shell" for this kind.
std::vector<std::string> diagnostic_arguments(DiagnosticKind kind);

// adb -s SERIAL shell WORDS..., each word one argument, unquoted.
platform::ProcessCommand adb_shell_command(const std::filesystem::path& adb, std::string_view serial,
                                           const std::vector<std::string>& words);
// adb -s SERIAL bugreport PATH.
platform::ProcessCommand adb_bugreport_command(const std::filesystem::path& adb, std::string_view serial,
                                               const std::filesystem::path& report_file);

// --- Texts -------------------------------------------------------------------------------------------

inline constexpr std::string_view kAdbUnavailable = "ADB runtime is unavailable";
inline constexpr std::string_view kFirmwareFailed = "Could not read VX24 firmware. Reconnect and try again.";
inline constexpr std::string_view kStartupRunFailed = "Could not run startup diagnostic: ";
inline constexpr std::string_view kStartupTimedOut = "Startup diagnostic command timed out";
inline constexpr std::string_view kStartupTooLarge = "Startup diagnostic output exceeded its size limit";
// A relaunch whose output holds one of these failed, whatever its exit code.
inline constexpr std::string_view kRelaunchFailureWords[] = {"Error:", "Exception", "Permission Denial"};

inline constexpr std::string_view kBugReportBusy = "A bug report is already being collected. Please wait.";
inline constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";
inline constexpr std::string_view kReportDirFailed = "Could not create report directory: ";
inline constexpr std::string_view kBugReportRunFailed = "Could not collect the bug report: ";
inline constexpr std::string_view kBugReportTimedOut =
    "Bug report collection timed out. Reconnect the VX24 and try again.";
inline constexpr std::string_view kBugReportFailed = "VX24 bug report failed: ";
inline constexpr std::string_view kBugReportTaskFailed = "Could not read the bug report: ";
inline constexpr std::string_view kBugReportReadFailed = "Could not read the bug report ZIP: ";
inline constexpr std::string_view kBugReportNotZip = "VX24 did not return a ZIP bug report";

inline constexpr std::string_view kReportDirPrefix = "tolven-vx24-report-";
inline constexpr std::string_view kReportFileName = "vx24-startup.zip";
inline constexpr std::string_view kNoStore = "no-store";

// --- Timed runs ---------------------------------------------------------------------------------------

using TimedRunResult = Result<platform::ProcessOutput, platform::ProcessFailure>;

// Runs the command on a blocking worker under the time limit (counted from the child's start); at the
// limit the child's process group is killed and the result is a TimedOut failure. Standard input is the
// null device: adb would otherwise forward the bridge's own to the remote. keep_alive is held by the
// blocking worker until the child is gone and let go before the result is handed back, so what the run
// needs (a report directory, the gate's permit) outlives a handler that is abandoned meanwhile. When
// abandoned is triggered (the client went away), the child's process group is killed at once.
boost::asio::awaitable<TimedRunResult> run_with_time_limit(platform::ProcessCommand command,
                                                           std::chrono::milliseconds limit,
                                                           std::shared_ptr<void> keep_alive = {},
                                                           std::shared_ptr<platform::AbortSignal> abandoned = {});

// --- Startup diagnostics -------------------------------------------------------------------------------

// What a finished diagnostic run answers: the output text, or the message of the failure reply.
struct DiagnosticVerdict {
    bool success = false;
    std::string text;
};

// Stdout then stderr, each converted to UTF-8 with U+FFFD for invalid sequences.
std::string diagnostic_output_text(const platform::ProcessOutput& output);
// The exit code, the relaunch words and the size limit, in this order.
DiagnosticVerdict judge_diagnostic_output(DiagnosticKind kind, const platform::ProcessOutput& output);
// A failed run (start, collection or time limit) as the failure message.
std::string diagnostic_run_failure(const platform::ProcessFailure& failure);

// The firmware build out of a finished run, or none when the run says nothing usable.
std::optional<std::string> firmware_build(const platform::ProcessOutput& output);

// --- Replies -------------------------------------------------------------------------------------------

// 502 with {"message": text}.
http::Response diagnostic_failure_reply(std::string_view message);
// 200 with {"output": text} and cache-control: no-store.
http::Response startup_success_reply(std::string_view output);
// 200 with {"build": text}.
http::Response firmware_reply(std::string_view build);
// 200, the ZIP bytes unchanged, as the attachment vx24-startup.zip, cache-control: no-store.
http::Response bug_report_reply(std::string bytes);

// --- Report directories --------------------------------------------------------------------------------

// Owns one report directory; the directory and everything in it go when the owner is given up.
class ReportDir {
public:
    explicit ReportDir(std::filesystem::path path) : path_(std::move(path)) {}
    ReportDir(ReportDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ReportDir& operator=(ReportDir&& other) noexcept;
    ReportDir(const ReportDir&) = delete;
    ReportDir& operator=(const ReportDir&) = delete;
    ~ReportDir() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path report_file() const { return path_ / kReportFileName; }
    // Removes the tree now (errors ignored); the owner then holds nothing.
    void remove() noexcept;

private:
    std::filesystem::path path_;
};

// The nanoseconds since 1970 in plain decimal, or kClockBeforeEpoch for an earlier time.
Result<std::string> nanoseconds_since_epoch(std::chrono::system_clock::time_point now);
// "tolven-vx24-report-" PID "-" NANOS "-" COUNTER.
std::string report_dir_name(std::uint32_t pid, std::string_view nanoseconds, std::uint64_t counter);
// The process-wide counter's next value (each call uses one up).
std::uint64_t next_report_counter();

// A new, empty report directory (mode 0700) directly under parent.
Result<ReportDir> create_report_dir_in(const std::filesystem::path& parent);
// The same under the system temporary directory.
Result<ReportDir> create_report_dir();
void remove_report_dir(ReportDir dir);

// The first four bytes are the signature of a ZIP local file header.
bool is_zip_archive(std::string_view bytes);

// --- Operations on one remote --------------------------------------------------------------------------

// The firmware build property of the remote, or none when the run fails or says nothing usable.
boost::asio::awaitable<std::optional<std::string>> read_firmware_build(
    std::filesystem::path adb, std::string serial, std::shared_ptr<platform::AbortSignal> abandoned = {});
// The kind's shell words run and judged.
boost::asio::awaitable<DiagnosticVerdict> run_startup_diagnostic(std::filesystem::path adb, std::string serial,
                                                                 DiagnosticKind kind,
                                                                 std::shared_ptr<platform::AbortSignal> abandoned = {});
// The bug report's ZIP bytes, or the failure message. keep_alive is held until the last blocking worker
// of the report is done, after its directory is gone.
boost::asio::awaitable<Result<std::string>> collect_bug_report(std::filesystem::path adb, std::string serial,
                                                               std::shared_ptr<void> keep_alive = {},
                                                               std::shared_ptr<platform::AbortSignal> abandoned = {});

}  // namespace tolven::diagnostics
