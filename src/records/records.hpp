#pragma once
// The JSON records that the bridge sends to the web app: health, sessions, devices, packages, events,
// discovered devices. Keys are written in declaration order; absent optionals are null unless noted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolven::records {

enum class DeviceState { NoDevice, Unauthorized, Offline, Ready, Detached, AdbUnavailable };
enum class PackageCategory { SorvikSystemApp, SorvikApp, SystemApp, InstalledApp };

struct AdbRuntimeStatus {
    bool pinned = true;
    bool adbAvailable = false;
    std::optional<std::string> adbVersion;
    std::optional<std::string> reason;
};

struct BridgeStatus {
    bool bridgeInstalled = true;
    bool bridgeRunning = true;
    bool adbAvailable = false;
    std::string version;
    std::string platform;
    std::optional<std::string> adbVersion;       // left out when absent
    std::optional<std::string> reason;           // left out when absent
    std::optional<std::string> lanSubnetPrefix;  // left out when absent
    AdbRuntimeStatus adbRuntime;
};

struct DeviceInfo {
    std::string id;
    std::string connectionType;
    std::string serial;
    std::optional<std::string> model;
    std::optional<std::string> deviceName;
    DeviceState state = DeviceState::NoDevice;
    std::string authorizationState;
    std::string lastSeenAt;
    std::optional<std::string> selectedSessionId;

    bool operator==(const DeviceInfo&) const = default;
};

struct DeviceSnapshot {
    DeviceState state = DeviceState::NoDevice;
    std::vector<DeviceInfo> devices;
    std::optional<std::string> reason;
    std::string updatedAt;
};

struct SessionInfo {
    std::string id;
    std::optional<std::string> selectedDeviceId;
    std::optional<std::string> selectedSerial;
    std::string status;
};

struct SessionGrant {
    std::string token;
    std::string expiresAt;
    std::string bridgeVersion;
    std::uint16_t protocolVersion = 1;
};

struct PackageInfo {
    std::string packageName;
    std::string label;
    std::optional<std::string> versionName;
    std::optional<std::string> versionCode;
    std::optional<std::string> sourceDir;
    bool system = false;
    bool updatedSystemApp = false;
    bool sorvikCandidate = false;
    bool actionable = false;
    PackageCategory category = PackageCategory::InstalledApp;
    std::optional<std::string> recommendedAction;
};

struct PackageList {
    std::string deviceId;
    std::vector<PackageInfo> packages;
    std::string updatedAt;
};

struct PackageActionResult {
    std::string packageName;
    std::string action;
    bool ok = false;
    std::string message;
    std::optional<std::string> stdout_text;  // JSON key "stdout"
    std::optional<std::string> stderr_text;  // JSON key "stderr"
    std::optional<PackageInfo> package;
};

struct DeviceAttached { DeviceInfo device; };
struct DeviceDetached {
    std::string deviceId;
    std::optional<std::string> serial;
    std::string lastSeenAt;
};
struct DeviceStateChanged { DeviceInfo device; };
struct SessionConnected { SessionInfo session; };
struct SessionDisconnected { SessionInfo session; };

using BridgeEvent =
    std::variant<DeviceAttached, DeviceDetached, DeviceStateChanged, SessionConnected, SessionDisconnected>;

struct DiscoveredDevice {
    std::string ip;
    std::string port;
    std::string name;
    std::string source;

    bool operator==(const DiscoveredDevice&) const = default;
};

BridgeStatus build_bridge_status(std::string version, std::string platform, AdbRuntimeStatus runtime);

// Writers: each appends the record's compact JSON to out.
void serialize_device_state(std::string& out, DeviceState state);
void serialize_package_category(std::string& out, PackageCategory category);
void serialize_adb_runtime_status(std::string& out, const AdbRuntimeStatus& status);
void serialize_bridge_status(std::string& out, const BridgeStatus& status);
void serialize_device_info(std::string& out, const DeviceInfo& device);
void serialize_device_snapshot(std::string& out, const DeviceSnapshot& snapshot);
void serialize_session_info(std::string& out, const SessionInfo& session);
void serialize_session_grant(std::string& out, const SessionGrant& grant);
void serialize_package_info(std::string& out, const PackageInfo& package);
void serialize_package_list(std::string& out, const PackageList& list);
void serialize_package_action_result(std::string& out, const PackageActionResult& result);
void serialize_bridge_event(std::string& out, const BridgeEvent& event);
void serialize_discovered_device(std::string& out, const DiscoveredDevice& device);
void serialize_discovered_devices(std::string& out, const std::vector<DiscoveredDevice>& devices);

const char* device_state_text(DeviceState state);
const char* package_category_text(PackageCategory category);
// The event name, the first member of the event's JSON ("device.attached", ...).
const char* bridge_event_type(const BridgeEvent& event);

// A reply body starts in a fresh buffer with this much room.
inline constexpr std::size_t reply_buffer_capacity = 128;
inline std::string new_reply_buffer() {
    std::string out;
    out.reserve(reply_buffer_capacity);
    return out;
}

}  // namespace tolven::records
