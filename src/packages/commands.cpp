// The remote commands of the package operations and the check a requested name passes first.

#include "packages/packages.hpp"

namespace tolven::packages {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The location and serial are captured by copy, so the runner can outlive the arguments it was
// made from and keeps addressing the same device.
ShellRunner pinned_shell(const adb_runtime::PlatformToolsLocation& location, const std::string& serial) {
    return [location, serial](const std::vector<std::string>& words) {
        return adb_runtime::run_pinned_adb_shell(location, serial, words);
    };
}

// The two options add the APK path and the version code to each line; build_package_info needs the
// path to recognise system apps.
std::vector<std::string> list_packages_words() { return {"pm", "list", "packages", "-f", "--show-versioncode"}; }

std::vector<std::string> list_packages_words(std::string_view name_filter) {
    auto words = list_packages_words();
    words.emplace_back(name_filter);
    return words;
}

std::vector<std::string> dumpsys_package_words(std::string_view name) {
    return {"dumpsys", "package", std::string(name)};
}

std::vector<std::string> uninstall_words(std::string_view name) { return {"pm", "uninstall", std::string(name)}; }

// Requires at least two dot-separated parts, each starting with a letter: "com.example" passes,
// "app", "com..x" and "com.1a" do not. Spaces, quotes, other shell characters and a leading "-"
// are thereby excluded from the command words.
bool is_valid_package_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackageNameLength) return false;
    std::size_t parts = 0;
    bool part_start = true;
    for (char c : name) {
        if (c == '.') {
            if (part_start) return false;  // empty part
            part_start = true;
            continue;
        }
        if (part_start) {
            if (!is_ascii_letter(c)) return false;
            part_start = false;
            ++parts;
            continue;
        }
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    }
    // part_start is still true after a trailing dot, so "com.example." fails here although it has
    // two parts.
    return !part_start && parts >= 2;
}

}  // namespace tolven::packages
