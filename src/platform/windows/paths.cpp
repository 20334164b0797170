// The executable's path from the module file name, the temporary directory from GetTempPathW, paths
// joined by Windows' rule.

#include <windows.h>

#include <iterator>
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

namespace {

// A drive such as "C:": a letter and a colon.
bool is_drive(const std::wstring& name) {
    return name.size() == 2 && name[1] == L':' &&
           ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'));
}

wchar_t upper_ascii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool same_component(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    if (is_drive(x) && is_drive(y)) return upper_ascii(x[0]) == upper_ascii(y[0]);
    return a == b;
}

}  // namespace

std::filesystem::path join_path(const std::filesystem::path& dir, const std::filesystem::path& path) {
    // Unlike the C++ library's "/", which appends "C:x" to a dir on drive C:.
    if (path.has_root_name() || path.has_root_directory()) return path;
    return dir / path;
}

bool path_begins_with(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end()) break;  // the trailing "" of a dir that ends in a separator
        if (p == path.end() || !same_component(*p, *d)) return false;
    }
    return true;
}

}  // namespace tolven::platform
