// The adb path named by the manifest, its checks, and the command that starts it.

#include <system_error>

#include "adb_runtime/adb_runtime.hpp"

#include "platform/paths.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace tolven::adb_runtime {
namespace fs = std::filesystem;

namespace {

Result<std::string> read_manifest_text(const fs::path& path) {
    std::error_code error;
    // Refuse a directory or other non-file up front: reading one would report a misleading error.
    auto status = fs::status(path, error);
    if (error) return fail(std::string(kManifestReadFailed) + error.message());
    if (fs::is_directory(status))
        return fail(std::string(kManifestReadFailed) + std::make_error_code(std::errc::is_a_directory).message());
    auto read = util::read_whole_file(path);
    if (!read) return fail(std::string(kManifestReadFailed) + read.error().message());
    std::string text = std::move(read.value());
    if (!text::is_valid_utf8(text))
        return fail(std::string(kManifestReadFailed) + "stream did not contain valid UTF-8");
    return text;
}

}  // namespace

Result<fs::path> resolve_manifest_adb_path(const PlatformToolsLocation& location, const PlatformToolsManifest& manifest) {
    // The manifest is UTF-8 whatever the platform's narrow encoding.
    const std::u8string utf8(manifest.adbRelativePath.begin(), manifest.adbRelativePath.end());
    const fs::path relative(utf8);
    // Checked on the manifest's own text, before anything touches the disk: the pinned directory may
    // itself hold symbolic links placed by the installer, which are trusted.
    if (relative.has_root_name() && relative.has_root_directory()) return fail(std::string(kAdbPathNotRelative));
    for (const auto& part : relative)
        if (part == "..") return fail(std::string(kAdbPathNotRelative));

    // By the system's rule, in which a path with a drive (even "C:x") or a root replaces dir: such a
    // path is then never inside it.
    const fs::path joined = platform::join_path(location.dir, relative);
    if (!platform::path_begins_with(joined, location.dir)) return fail(std::string(kAdbPathOutside));
    return joined;
}

Result<fs::path> resolve_pinned_adb(const PlatformToolsLocation& location) {
    auto text = read_manifest_text(location.manifestPath);
    if (!text) return fail(std::move(text).error());
    auto manifest = parse_platform_tools_manifest(*text);
    if (!manifest) return fail(std::string(kManifestInvalid) + manifest.error());
    return resolve_manifest_adb_path(location, *manifest);
}

platform::ProcessCommand pinned_adb_command(const fs::path& adb_path) {
    platform::ProcessCommand command;
    command.program = adb_path;
    command.no_console_window = true;
    for (auto name : kPassedVariables) {
        std::string key(name);
        if (auto value = platform::environment_variable(key)) command.environment.push_back({key, *value});
    }
    return command;
}

}  // namespace tolven::adb_runtime
