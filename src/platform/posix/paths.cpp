// The executable's path from /proc, the temporary directory from TMPDIR or /tmp, paths joined by the
// POSIX rule.

#include <iterator>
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

std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& path) {
    return path.has_root_directory() ? path : dir / path;
}

bool path_begins_with(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end()) break;  // the trailing "" of "dir/"
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

}  // namespace tolven::platform
