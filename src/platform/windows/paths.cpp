// The executable's path from the module file name, the temporary directory from GetTempPathW.

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/paths.hpp"

namespace tolven::platform {

std::optional<std::filesystem::path> current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        // A result that fills the buffer was cut off; a complete one is shorter, as the terminator
        // needs room too.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        // Doubling from 260 reaches 33280 on the eighth try, and if that is still too small the
        // search ends.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path temporary_directory() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    // The error_code overload reports a missing or unusable directory here instead of throwing,
    // and a fixed path takes its place.
    if (error) return std::filesystem::path(L"C:\\Windows\\Temp");
    return path;
}

}  // namespace tolven::platform
