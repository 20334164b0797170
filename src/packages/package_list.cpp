// The PackageList reply of a remote, stamped once its apps are sorted.

#include "device_monitor/device_monitor.hpp"
#include "packages/packages.hpp"

namespace tolven::packages {

Result<records::PackageList> list_packages(const adb_runtime::PlatformToolsLocation& location,
                                           const std::string& device_id, const std::string& serial) {
    auto packages = collect_packages(pinned_shell(location, serial));
    if (!packages) return fail(std::move(packages).error());
    return records::PackageList{device_id, std::move(packages).value(), device_monitor::format_utc_timestamp()};
}

}  // namespace tolven::packages
