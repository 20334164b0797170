// The list of the remote's apps.

#include "packages/packages.hpp"

namespace tolven::packages {

Result<std::vector<records::PackageInfo>> collect_packages(const ShellRunner& shell) {
    auto run = shell(list_packages_words());
    if (!run) return fail(std::move(run).error());
    if (!run->success) return fail(adb_runtime::adb_failure_message(kListFailed, *run));

    std::vector<records::PackageInfo> packages;
    for (const auto& entry : collect_pm_packages(run->stdout_text)) {
        PackageMetadata metadata;
        // Only the apps that matter are dumped: one adb run each.
        if (is_brand_package(entry.packageName) || is_on_system_partition(entry.sourceDir)) {
            if (auto read = read_package_metadata(shell, entry.packageName)) metadata = std::move(read).value();
        }
        packages.push_back(build_package_info(entry, metadata));
    }
    sort_packages(packages);
    return packages;
}

}  // namespace tolven::packages
