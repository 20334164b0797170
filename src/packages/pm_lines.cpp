// The lines of the package manager's listing.

#include "packages/packages.hpp"
#include "util/text.hpp"

namespace tolven::packages {

namespace {

constexpr std::string_view kPackagePrefix = "package:";
constexpr std::string_view kVersionCodeMarker = " versionCode:";

}  // namespace

// A line without the prefix or without "=" yields none, while a missing version code only leaves
// that field empty.
std::optional<PmPackageLine> parse_pm_package_line(std::string_view line) {
    if (!line.starts_with(kPackagePrefix)) return std::nullopt;
    std::string_view rest = line.substr(kPackagePrefix.size());

    std::optional<std::string> version_code;
    // The version is cut off first, so that the name ends where the marker began:
    // "package:/data/app/a==/base.apk=com.example.app versionCode:12" gives code "12", then path
    // "/data/app/a==/base.apk" and name "com.example.app".
    if (auto marker = rest.rfind(kVersionCodeMarker); marker != std::string_view::npos) {
        version_code = std::string(text::trim(rest.substr(marker + kVersionCodeMarker.size())));
        rest = rest.substr(0, marker);
    }
    // The last "=" separates path and name, so a path holding "=" stays whole.
    const auto equals = rest.rfind('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return PmPackageLine{std::string(rest.substr(0, equals)), std::string(rest.substr(equals + 1)),
                         std::move(version_code)};
}

std::vector<PmPackageLine> collect_pm_packages(std::string_view output) {
    std::vector<PmPackageLine> entries;
    for (auto raw : text::lines(output)) {
        // Trimming comes first because the parser expects the prefix at the very first character;
        // lines it rejects are dropped without an error.
        if (auto entry = parse_pm_package_line(text::trim(raw))) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<PmPackageLine> find_package_entry(const std::vector<PmPackageLine>& entries, std::string_view name) {
    // Returns a copy, so the result stays valid after the list is gone.
    for (const auto& entry : entries)
        if (entry.packageName == name) return entry;
    return std::nullopt;
}

}  // namespace tolven::packages
