#pragma once
// Reading a whole file, its failure as an error code (errno values of the C library, so their text is
// the same on every system).

#include <filesystem>
#include <string>
#include <system_error>

#include "util/result.hpp"

namespace tolven::util {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace tolven::util
