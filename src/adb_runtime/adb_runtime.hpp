#pragma once
// The pinned adb: the platform-tools directory found once at start-up, its manifest read again before
// every run, adb started with a controlled environment, and the three blocking runs built on it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "records/records.hpp"
#include "util/result.hpp"

namespace tolven::adb_runtime {

struct PlatformToolsLocation {
    std::filesystem::path dir;
    std::filesystem::path manifestPath;  // always dir / "manifest.json"

    bool operator==(const PlatformToolsLocation&) const = default;
};

struct PlatformToolsManifest {
    std::string adbRelativePath;
};

// One finished adb run; the texts are lossy UTF-8 of the child's bytes.
struct AdbCommandOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool success = false;
};

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kPlatformToolsDirName = "platform-tools";

// The blocking runs have no limit of their own in the protocol; these keep a stuck adb from holding a
// worker for ever. A run that passes its limit fails with the detail kTimedOutDescription.
inline constexpr std::chrono::seconds kDeviceListTimeLimit{60};
inline constexpr std::chrono::seconds kVersionTimeLimit{60};
inline constexpr std::chrono::seconds kShellTimeLimit{120};

// Failure texts.
inline constexpr std::string_view kManifestReadFailed = "Failed to read Platform-Tools manifest: ";
inline constexpr std::string_view kManifestInvalid = "Invalid Platform-Tools manifest JSON: ";
inline constexpr std::string_view kAdbPathNotRelative = "Pinned adb path must be relative to bridge/platform-tools";
inline constexpr std::string_view kAdbPathOutside = "ADB path is outside the pinned Platform-Tools directory";
inline constexpr std::string_view kAdbNotFound = "Pinned adb runtime not found";
inline constexpr std::string_view kShellRunFailed = "Failed to run pinned adb command: ";
inline constexpr std::string_view kDeviceListRunFailed = "Failed to run pinned adb device enumeration: ";
inline constexpr std::string_view kDeviceListFailed = "Pinned adb device enumeration failed";
inline constexpr std::string_view kVersionRunFailed = "Failed to run pinned adb: ";
inline constexpr std::string_view kVersionFailed = "Pinned adb version probe failed";
inline constexpr std::string_view kVersionEmpty = "Pinned adb version output was empty";

// --- Location -----------------------------------------------------------------------------------

// Called once at start-up; never fails (falls back, unchecked, to the development directory).
PlatformToolsLocation locate_platform_tools();

// The candidates for an executable at this path: its directory's "platform-tools", then, for a
// directory named exactly "MacOS", the parent's "Resources/platform-tools".
std::vector<std::filesystem::path> platform_tools_candidates(const std::filesystem::path& executable);

// The first candidate holding the file manifest.json and the directory platform-tools.
std::optional<PlatformToolsLocation> find_platform_tools_dir(const std::vector<std::filesystem::path>& candidates);

// The location used when no candidate qualifies: the build-time directory, or, when the build left it
// empty, the executable's own platform-tools path.
PlatformToolsLocation fallback_platform_tools(const std::optional<std::filesystem::path>& executable);

PlatformToolsLocation location_for(const std::filesystem::path& dir);

// --- Manifest and the adb path ------------------------------------------------------------------

// The manifest text: an object with the string member adbRelativePath, or an array of one string.
Result<PlatformToolsManifest> parse_platform_tools_manifest(std::string_view text);

// The relative-path and containment checks; answers dir joined with the manifest's path.
Result<std::filesystem::path> resolve_manifest_adb_path(const PlatformToolsLocation& location,
                                                         const PlatformToolsManifest& manifest);

// Reads and checks the manifest; does not look at the adb file itself.
Result<std::filesystem::path> resolve_pinned_adb(const PlatformToolsLocation& location);

// A command for the adb at this path: cleared environment plus the passed-through variables, no
// console window, no arguments yet.
platform::ProcessCommand pinned_adb_command(const std::filesystem::path& adb_path);

// The variables that reach adb when the bridge has them set, in this order.
inline constexpr std::string_view kPassedVariables[] = {"HOME",    "TMPDIR", "USERPROFILE", "LOCALAPPDATA",
                                                        "APPDATA", "SystemRoot", "TEMP", "TMP"};

// --- Runs ---------------------------------------------------------------------------------------

// The argument as one literal word for the remote's shell: '...' with each ' written as '\''.
std::string quote_for_remote_shell(std::string_view argument);

// Converts a finished child's bytes (lossy UTF-8).
AdbCommandOutput adb_output_from(const platform::ProcessOutput& output);

// adb -s SERIAL shell ARG... with each argument quoted as one word; the output whatever the exit code.
Result<AdbCommandOutput> run_pinned_adb_shell(const PlatformToolsLocation& location, std::string_view serial,
                                              const std::vector<std::string>& arguments);

// adb devices -l; the standard output of a successful run.
Result<std::string> list_adb_devices(const PlatformToolsLocation& location);

// adb version, as the health reply's adb part. Never fails: failures are carried in reason.
records::AdbRuntimeStatus probe_adb_version(const PlatformToolsLocation& location);

// The version line out of adb's version output (before trimming).
std::string choose_version_line(std::string_view output);

// message, ": " and the trimmed standard error, else the trimmed standard output, else message alone.
std::string adb_failure_message(std::string_view message, const AdbCommandOutput& output);

}  // namespace tolven::adb_runtime
