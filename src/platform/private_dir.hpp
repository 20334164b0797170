#pragma once
// A directory that only the bridge's own user may enter, made by one call that refuses an existing path.

#include <filesystem>

#include "util/result.hpp"

namespace tolven::platform {

// Creates exactly this one directory (not its parents), readable and writable by the owner only. An
// existing path fails, whatever it is (a directory, a file, a symbolic link): a path that somebody else
// prepared is never taken over. The failure is the system error's description.
Status create_private_directory(const std::filesystem::path& path);

}  // namespace tolven::platform
