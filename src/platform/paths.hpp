#pragma once
// Where the bridge itself lives on disk, and the system's temporary directory.

#include <filesystem>
#include <optional>

namespace tolven::platform {

// The full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

// The system's temporary directory.
std::filesystem::path temporary_directory();

}  // namespace tolven::platform
