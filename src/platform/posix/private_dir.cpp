// One mkdir with mode 0700: it fails with EEXIST for any existing entry and never follows a symbolic link
// at the final component.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <system_error>

#include "platform/private_dir.hpp"

namespace tolven::platform {

Status create_private_directory(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text.find('\0') != std::string::npos)
        return fail(std::system_category().message(EINVAL));
    if (::mkdir(text.c_str(), S_IRWXU) != 0) return fail(std::system_category().message(errno));
    return {};
}

}  // namespace tolven::platform
