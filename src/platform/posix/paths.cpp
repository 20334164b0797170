// The executable's path from /proc, the temporary directory from TMPDIR or /tmp.

#include <system_error>

#include "platform/paths.hpp"

namespace tolven::platform {

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

std::filesystem::path temporary_directory() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    if (error) return "/tmp";
    return path;
}

}  // namespace tolven::platform
