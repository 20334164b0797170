/*
 * Reads a file in binary mode into one string, and answers a failed open or read with an error
 * code.
 */
#include "util/file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace tolven::util {

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    // Cleared first so that an older errno is not taken for the cause; if the open sets none,
    // io_error stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno != 0 ? errno : static_cast<int>(std::errc::io_error);
        return fail(std::error_code(error, std::generic_category()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(std::make_error_code(std::errc::io_error));
    return bytes;
}

}  // namespace tolven::util
