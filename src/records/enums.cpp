#include "json/writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

const char* device_state_text(DeviceState state) {
    switch (state) {
        case DeviceState::NoDevice: return "no-device";
        case DeviceState::Unauthorized: return "unauthorized";
        case DeviceState::Offline: return "offline";
        case DeviceState::Ready: return "ready";
        case DeviceState::Detached: return "detached";
        case DeviceState::AdbUnavailable: return "adb-unavailable";
    }
    return "no-device";  // unreachable for the declared values
}

const char* package_category_text(PackageCategory category) {
    switch (category) {
        case PackageCategory::SorvikSystemApp: return "sorvik-system-app";
        case PackageCategory::SorvikApp: return "sorvik-app";
        case PackageCategory::SystemApp: return "system-app";
        case PackageCategory::InstalledApp: return "installed-app";
    }
    return "installed-app";  // unreachable for the declared values
}

void serialize_device_state(std::string& out, DeviceState state) {
    json::write_string(out, device_state_text(state));
}

void serialize_package_category(std::string& out, PackageCategory category) {
    json::write_string(out, package_category_text(category));
}

}  // namespace tolven::records
