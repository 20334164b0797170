// Finding the pinned platform-tools directory once at start-up.

#include <system_error>

#include "adb_runtime/adb_runtime.hpp"
#include "platform/paths.hpp"

#ifndef TOLVEN_DEV_PLATFORM_TOOLS
#define TOLVEN_DEV_PLATFORM_TOOLS ""
#endif

namespace tolven::adb_runtime {
namespace fs = std::filesystem;

namespace {

// Builds candidate directories from the executable's path, takes the first that holds a manifest
// and a platform-tools subdirectory, and otherwise returns a fallback path without looking at the
// disk. locate_platform_tools runs these steps in that order, so its caller gets a location in
// every case, even one that does not exist.
constexpr std::string_view kMacOsDirName = "MacOS";
constexpr std::string_view kMacOsResources = "Resources";

// With the error_code overload a missing or unreadable path answers false instead of throwing, so
// the search goes on to the next candidate.
bool is_existing_file(const fs::path& p) {
    std::error_code error;
    return fs::is_regular_file(p, error);
}

bool is_existing_directory(const fs::path& p) {
    std::error_code error;
    return fs::is_directory(p, error);
}

}  // namespace

PlatformToolsLocation location_for(const fs::path& dir) { return {dir, dir / kManifestFileName}; }

std::vector<fs::path> platform_tools_candidates(const fs::path& executable) {
    std::vector<fs::path> candidates;
    if (!executable.has_parent_path()) return candidates;
    const fs::path exe_dir = executable.parent_path();
    candidates.push_back(exe_dir / kPlatformToolsDirName);
    // An executable in X.app/Contents/MacOS adds a second candidate under
    // X.app/Contents/Resources, tried after the one beside the executable.
    if (exe_dir.filename().string() == kMacOsDirName && exe_dir.has_parent_path() &&
        exe_dir.parent_path() != exe_dir)
        candidates.push_back(exe_dir.parent_path() / kMacOsResources / kPlatformToolsDirName);
    return candidates;
}

std::optional<PlatformToolsLocation> find_platform_tools_dir(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        // A candidate from platform_tools_candidates already ends in kPlatformToolsDirName; a
        // directory of the same name must lie inside it, next to the manifest.
        if (is_existing_file(candidate / kManifestFileName) && is_existing_directory(candidate / kPlatformToolsDirName))
            return location_for(candidate);
    }
    return std::nullopt;
}

PlatformToolsLocation fallback_platform_tools(const std::optional<fs::path>& executable) {
    const std::string_view built_in = TOLVEN_DEV_PLATFORM_TOOLS;
    // A path set at build time wins over the executable's own directory here, but only after the
    // candidates have failed.
    if (!built_in.empty()) return location_for(fs::path(std::string(built_in)));
    // A release build names no build machine: the executable's own platform-tools path, unchecked.
    if (executable && executable->has_parent_path())
        return location_for(executable->parent_path() / kPlatformToolsDirName);
    // With no usable executable path the location is relative, so it depends on the current
    // directory.
    return location_for(fs::path(std::string(kPlatformToolsDirName)));
}

PlatformToolsLocation locate_platform_tools() {
    const auto executable = platform::current_executable_path();
    if (executable) {
        if (auto found = find_platform_tools_dir(platform_tools_candidates(*executable))) return *found;
    }
    return fallback_platform_tools(executable);
}

}  // namespace tolven::adb_runtime
