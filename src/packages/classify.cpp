// The four categories, their labels and actions, and the order of the list.

#include <algorithm>

#include "packages/packages.hpp"
#include "util/text.hpp"

namespace tolven::packages {

namespace {

// Lower case, as is_brand_package lower-cases the name before searching.
constexpr std::string_view kBrandWords[] = {"sorvik", "tolven"};
// The closing slash makes each prefix match a whole directory name: "/vendor2/a.apk" is not under
// "/vendor/".
constexpr std::string_view kSystemPartitions[] = {"/system/", "/product/", "/vendor/", "/apex/"};

// Smaller ranks come first in the list. The main app is tested before the brand words, so it keeps
// rank 0 even if its name contains one.
int rank(const records::PackageInfo& package) {
    if (package.packageName == kMainAppPackage) return 0;
    if (package.sorvikCandidate) return 1;
    if (!package.system) return 2;
    return 3;
}

}  // namespace

// Matches a brand word anywhere in the name, in any case: both "com.Tolven.tv" and
// "org.mytolvenapp" count.
bool is_brand_package(std::string_view name) {
    const std::string lower = text::to_ascii_lower(name);
    return std::ranges::any_of(kBrandWords, [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool is_on_system_partition(std::string_view source_dir) {
    return std::ranges::any_of(kSystemPartitions, [&](std::string_view prefix) { return source_dir.starts_with(prefix); });
}

// Metadata wins over the list line for the version code, which is only the fallback. Either the
// flag or the path marks a system app, because an updated one runs from outside the system
// partitions and its path alone would not show it.
records::PackageInfo build_package_info(const PmPackageLine& entry, const PackageMetadata& metadata) {
    records::PackageInfo info;
    info.packageName = entry.packageName;
    info.versionName = metadata.versionName;
    info.versionCode = metadata.versionCode ? metadata.versionCode : entry.versionCode;
    info.sourceDir = entry.sourceDir;
    info.system = metadata.system || is_on_system_partition(entry.sourceDir);
    info.updatedSystemApp = metadata.updatedSystemApp;
    info.sorvikCandidate = is_brand_package(entry.packageName);

    using records::PackageCategory;
    // The order of the branches decides the category: a brand app on a system partition becomes
    // SorvikApp, not SystemApp. Only the main app with an update is given an action here.
    if (entry.packageName == kMainAppPackage) {
        info.label = kLabelBrandSystemApp;
        if (metadata.updatedSystemApp) {
            info.category = PackageCategory::SorvikSystemApp;
            info.actionable = true;
            info.recommendedAction = std::string(kActionRestoreFactory);
        } else {
            info.category = PackageCategory::SorvikApp;
        }
    } else if (info.sorvikCandidate) {
        info.label = kLabelBrandApp;
        info.category = PackageCategory::SorvikApp;
    } else if (info.system) {
        info.label = kLabelSystemApp;
        info.category = PackageCategory::SystemApp;
    } else {
        info.label = kLabelInstalledApp;
        info.category = PackageCategory::InstalledApp;
    }
    return info;
}

std::strong_ordering compare_packages(const records::PackageInfo& a, const records::PackageInfo& b) {
    if (auto by_rank = rank(a) <=> rank(b); by_rank != 0) return by_rank;
    // compare returns an int of any size; comparing it with 0 turns its sign into an ordering.
    return a.packageName.compare(b.packageName) <=> 0;
}

// Entries with equal rank and name keep their incoming order.
void sort_packages(std::vector<records::PackageInfo>& packages) {
    std::stable_sort(packages.begin(), packages.end(),
                     [](const auto& a, const auto& b) { return compare_packages(a, b) < 0; });
}

}  // namespace tolven::packages
