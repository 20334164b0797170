#pragma once
// Where the bridge itself lives on disk, the system's temporary directory, and joining paths by the
// system's rule.

#include <filesystem>
#include <optional>

namespace tolven::platform {

// The full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

// The system's temporary directory.
std::filesystem::path temporary_directory();

// dir joined with path by the system's rule: a path with a root, or on Windows one with a drive (also a
// drive-relative one such as "C:x"), replaces dir whole; any other path is appended to it.
std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& path);

// True when path begins, component by component, with every component of dir (a trailing separator of
// dir aside). Windows drive letters compare without letter case.
bool path_begins_with(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace tolven::platform
