// The three blocking adb runs and the failure-message rule.

#include <system_error>

#include "adb_runtime/adb_runtime.hpp"
#include "util/text.hpp"

namespace tolven::adb_runtime {
namespace fs = std::filesystem;

namespace {

// Each run goes through run_adb, which resolves the pinned adb, starts it under a time limit and
// hands back a RunAttempt. The shell, device list and version runs test resolve_failure first,
// then run_failure, and read the output only when both are empty. Resolve failures pass on
// unchanged, while run failures get a prefix that tells which run broke. Adb's bytes are turned
// into text with a lossy UTF-8 conversion, so odd bytes do not fail a run.
constexpr std::string_view kVersionMarker = "Android Debug Bridge version";

bool is_existing_regular_file(const fs::path& p) {
    std::error_code error;
    return fs::is_regular_file(p, error);
}

// Resolves the adb, checks it exists, runs it with the arguments under the time limit.
// Outer failure: the resolve or existence text, complete. Inner failure: the run's description.
struct RunAttempt {
    // At most one of the two failures is set, and output keeps its default value when either is.
    std::optional<std::string> resolve_failure;
    std::optional<std::string> run_failure;
    platform::ProcessOutput output;
};

RunAttempt run_adb(const PlatformToolsLocation& location, std::vector<std::string> args,
                   std::chrono::milliseconds limit) {
    RunAttempt attempt;
    auto adb = resolve_pinned_adb(location);
    if (!adb) {
        attempt.resolve_failure = std::move(adb).error();
        return attempt;
    }
    // Resolving only builds and compares paths, so this is the first look at the adb file itself.
    // It turns a missing file into kAdbNotFound instead of a launch error.
    if (!is_existing_regular_file(*adb)) {
        attempt.resolve_failure = std::string(kAdbNotFound);
        return attempt;
    }
    auto command = pinned_adb_command(*adb);
    command.args = std::move(args);
    auto run = platform::run_process(command, platform::RunLimits{limit});
    if (!run) {
        attempt.run_failure = run.error().description;
        return attempt;
    }
    attempt.output = std::move(run).value();
    return attempt;
}

}  // namespace

// Single quotes make a POSIX shell take everything literally except the quote itself, which is
// written by closing, adding an escaped quote and reopening: it's becomes 'it'\''s'. An empty
// argument becomes '' and so still counts as an argument.
std::string quote_for_remote_shell(std::string_view argument) {
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

AdbCommandOutput adb_output_from(const platform::ProcessOutput& output) {
    return AdbCommandOutput{text::from_utf8_lossy(output.stdout_bytes), text::from_utf8_lossy(output.stderr_bytes),
                            output.success};
}

Result<AdbCommandOutput> run_pinned_adb_shell(const PlatformToolsLocation& location, std::string_view serial,
                                              const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"-s", std::string(serial), "shell"};
    // adb joins the words after "shell" with spaces and the device's shell splits them again;
    // unquoted, the single argument "a b" would arrive as two.
    for (const auto& a : arguments) args.push_back(quote_for_remote_shell(a));
    auto attempt = run_adb(location, std::move(args), kShellTimeLimit);
    if (attempt.resolve_failure) return fail(std::move(*attempt.resolve_failure));
    if (attempt.run_failure) return fail(std::string(kShellRunFailed) + *attempt.run_failure);
    // A command that ran but did not succeed is still a value here, so the caller must look at
    // success; list_adb_devices turns the same case into a failure.
    return adb_output_from(attempt.output);
}

Result<std::string> list_adb_devices(const PlatformToolsLocation& location) {
    auto attempt = run_adb(location, {"devices", "-l"}, kDeviceListTimeLimit);
    if (attempt.resolve_failure) return fail(std::move(*attempt.resolve_failure));
    if (attempt.run_failure) return fail(std::string(kDeviceListRunFailed) + *attempt.run_failure);
    if (!attempt.output.success) return fail(std::string(kDeviceListFailed));
    return text::from_utf8_lossy(attempt.output.stdout_bytes);
}

// Picks the first line holding the marker, so notices printed ahead of it are passed over, and
// falls back to the first line. Empty output gives an empty string, which probe_adb_version
// reports as kVersionEmpty.
std::string choose_version_line(std::string_view output) {
    const auto lines = text::lines(output);
    if (lines.empty()) return {};
    for (auto line : lines)
        if (line.find(kVersionMarker) != std::string_view::npos) return std::string(line);
    return std::string(lines.front());
}

records::AdbRuntimeStatus probe_adb_version(const PlatformToolsLocation& location) {
    records::AdbRuntimeStatus status;
    status.pinned = true;
    // A failed probe is an ordinary return value: pinned stays true, and the reason carries the
    // text.
    auto unavailable = [&](std::string reason) {
        status.reason = std::move(reason);
        return status;
    };
    auto attempt = run_adb(location, {"version"}, kVersionTimeLimit);
    if (attempt.resolve_failure) return unavailable(std::move(*attempt.resolve_failure));
    if (attempt.run_failure) return unavailable(std::string(kVersionRunFailed) + *attempt.run_failure);
    if (!attempt.output.success) return unavailable(std::string(kVersionFailed));
    const std::string text = text::from_utf8_lossy(attempt.output.stdout_bytes);
    const std::string chosen = choose_version_line(text);
    const auto line = text::trim(chosen);
    if (line.empty()) return unavailable(std::string(kVersionEmpty));
    status.adbAvailable = true;
    status.adbVersion = std::string(line);
    return status;
}

std::string adb_failure_message(std::string_view message, const AdbCommandOutput& output) {
    // Standard output counts only when standard error is blank: "Failed" with a blank stderr and
    // stdout "no space\n" gives "Failed: no space". With both blank the message stands alone,
    // without a colon.
    auto detail = text::trim(output.stderr_text);
    if (detail.empty()) detail = text::trim(output.stdout_text);
    if (detail.empty()) return std::string(message);
    std::string result(message);
    result += ": ";
    result += detail;
    return result;
}

}  // namespace tolven::adb_runtime
