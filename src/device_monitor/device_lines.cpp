// adb's device list turned into DeviceInfo records and one DeviceSnapshot.

#include <chrono>
#include <cstdio>

#include "device_monitor/device_monitor.hpp"
#include "util/text.hpp"

namespace tolven::device_monitor {
using records::DeviceInfo;
using records::DeviceSnapshot;
using records::DeviceState;

namespace {

// Turns adb's device list into a DeviceSnapshot. build_device_snapshot_at splits the text into
// lines, next_listed_device draws from them until none are left, and parse_device_line accepts or
// drops each candidate line. If no device is accepted, a non-blank hint yields one Detached record
// and a blank hint yields NoDevice; a failed listing yields AdbUnavailable with adb's failure
// text. The snapshot and its records share one timestamp.
constexpr std::string_view kListHeader = "List of devices attached";
constexpr std::string_view kUsbTokenPrefix = "usb:";
constexpr std::string_view kRemoteKeywords[] = {"vx24", "sorvik", "tolven"};
constexpr std::string_view kRemoteMatchKeys[] = {"vid",    "pid",     "model",     "device",
                                                 "vendor", "product", "vendor_id", "product_id"};
constexpr std::string_view kAuthorized = "authorized";
constexpr std::string_view kUnauthorized = "unauthorized";
constexpr std::string_view kUnknown = "unknown";

// Finds a keyword anywhere in the value, whatever its ASCII case. Only the value is lowered, so
// entries of kRemoteKeywords must be lower case to match.
bool holds_remote_keyword(std::string_view value) {
    const std::string lower = text::to_ascii_lower(value);
    for (auto keyword : kRemoteKeywords)
        if (lower.find(keyword) != std::string::npos) return true;
    return false;
}

bool is_match_key(std::string_view key) {
    for (auto k : kRemoteMatchKeys)
        if (key == k) return true;
    return false;
}

bool token_names_remote(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) return false;
    // The key must match exactly and the value is the rest after the first colon: model:VX24_A
    // counts, usb:vx24 does not, because usb is not a match key.
    return is_match_key(token.substr(0, colon)) && holds_remote_keyword(token.substr(colon + 1));
}

// Civil date from a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves the origin from 1970-01-01 to 0000-03-01. Years then start in March, which puts a leap
    // day at the very end of its year.
    z += 719468;
    // The calendar repeats every 400 years, or 146097 days. The adjustment for negative z makes
    // the division round down, so doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days counted so far, so that dividing by 365 gives the year within the
    // era, 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0 to February as 11; 153 is the number of days in each
    // five-month run from March.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before. Day 0 gives y 1969, doy 306, mp
    // 10, d 1 and m 1, so this step makes it 1970-01-01.
    if (m <= 2) ++y;
}

}  // namespace

std::string format_utc_timestamp_at(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // For example 90061 seconds is day 1 with 3661 left over, printed as 1970-01-02T01:01:01Z.
    const std::int64_t days = seconds / 86400;
    const std::int64_t rem = seconds % 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month,
                  day, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
                  static_cast<unsigned>(rem % 60));
    return buffer;
}

std::string format_utc_timestamp() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // floor, not truncation toward zero: the fraction is dropped, and a clock before 1970 counts as 0.
    return format_utc_timestamp_at(std::chrono::floor<std::chrono::seconds>(now).count());
}

std::optional<std::string> find_token_value(const std::vector<std::string_view>& tokens, std::string_view key) {
    // The colon must follow the key directly: for "model", model:X gives "X", model: gives an
    // empty string and models:X is passed over.
    for (auto token : tokens)
        if (token.size() > key.size() && token.substr(0, key.size()) == key && token[key.size()] == ':')
            return std::string(token.substr(key.size() + 1));
    return std::nullopt;
}

std::optional<DeviceInfo> parse_device_line(std::string_view timestamp, std::string_view line) {
    const auto tokens = text::split_white_space(line);
    if (tokens.empty()) return std::nullopt;
    const std::string_view serial = tokens[0];
    const std::string_view state_word = tokens.size() > 1 ? tokens[1] : std::string_view{};
    // Leaves out the serial and the state word, so neither can count as a USB or brand token. The
    // min keeps the start within range for a line of one word.
    const std::vector<std::string_view> rest(tokens.begin() + std::min<std::size_t>(2, tokens.size()), tokens.end());

    bool usb = false;
    bool brand = false;
    for (auto token : rest) {
        usb = usb || token.starts_with(kUsbTokenPrefix);
        brand = brand || token_names_remote(token);
    }
    // Both marks are needed, but may come from different tokens: "A1 device usb:1-2 model:VX24" is
    // accepted.
    if (!usb || !brand) return std::nullopt;

    DeviceInfo device;
    device.id = std::string(kDeviceIdPrefix) + std::string(serial);
    device.connectionType = std::string(kConnectionUsb);
    device.serial = std::string(serial);
    device.model = find_token_value(rest, "model");
    device.deviceName = find_token_value(rest, "device");
    if (state_word == "device") {
        device.state = DeviceState::Ready;
        device.authorizationState = std::string(kAuthorized);
    } else if (state_word == "unauthorized") {
        device.state = DeviceState::Unauthorized;
        device.authorizationState = std::string(kUnauthorized);
    } else {
        // Any other state word, or none at all, counts as Offline.
        device.state = DeviceState::Offline;
        device.authorizationState = std::string(kUnknown);
    }
    device.lastSeenAt = std::string(timestamp);
    return device;
}

std::optional<DeviceInfo> next_listed_device(std::vector<std::string_view>& remaining, std::string_view timestamp) {
    while (!remaining.empty()) {
        const auto line = text::trim(remaining.front());
        // Removed before the tests below, so a skipped or rejected line is not met again and the
        // loop comes to an end.
        remaining.erase(remaining.begin());
        if (line.empty() || line.starts_with(kListHeader)) continue;
        if (auto device = parse_device_line(timestamp, line)) return device;
    }
    return std::nullopt;
}

DeviceSnapshot build_device_snapshot_at(std::string_view hint, const Result<std::string>& adb_devices,
                                        const std::string& timestamp) {
    DeviceSnapshot snapshot;
    snapshot.updatedAt = timestamp;
    if (!adb_devices) {
        snapshot.state = DeviceState::AdbUnavailable;
        snapshot.reason = adb_devices.error();
        return snapshot;
    }
    // These are views into the text held by adb_devices; the records copy what they keep.
    auto remaining = text::lines(*adb_devices);
    while (auto device = next_listed_device(remaining, timestamp)) snapshot.devices.push_back(std::move(*device));

    if (!snapshot.devices.empty()) {
        // The first device's state stands for the whole list unless some device is Ready: Offline
        // then Unauthorized gives Offline, Offline then Ready gives Ready.
        snapshot.state = snapshot.devices.front().state;
        for (const auto& d : snapshot.devices)
            if (d.state == DeviceState::Ready) snapshot.state = DeviceState::Ready;
        return snapshot;
    }
    if (!text::trim(hint).empty()) {
        DeviceInfo device;
        device.id = std::string(hint);
        device.connectionType = std::string(kConnectionUsb);
        // The id keeps the hint as given, while the serial loses the prefix if there is one:
        // "vx24-usb-A1" gives serial "A1".
        device.serial = std::string(hint.starts_with(kDeviceIdPrefix) ? hint.substr(kDeviceIdPrefix.size()) : hint);
        device.state = DeviceState::Detached;
        device.authorizationState = std::string(kUnknown);
        device.lastSeenAt = timestamp;
        snapshot.state = DeviceState::Detached;
        snapshot.devices.push_back(std::move(device));
        snapshot.reason = std::string(kDetachedReason);
        return snapshot;
    }
    snapshot.state = DeviceState::NoDevice;
    return snapshot;
}

DeviceSnapshot build_device_snapshot(std::string_view hint, const Result<std::string>& adb_devices) {
    return build_device_snapshot_at(hint, adb_devices, format_utc_timestamp());
}

bool is_remote_device(const DeviceInfo& device) {
    if (device.connectionType != kConnectionUsb) return false;
    // The id must be exactly the prefix plus the serial, the form parse_device_line builds.
    if (device.id != std::string(kDeviceIdPrefix) + device.serial) return false;
    // Looks at the model and device name only, so a line that parse_device_line accepted for its
    // product token alone answers false here.
    return (device.model && holds_remote_keyword(*device.model)) ||
           (device.deviceName && holds_remote_keyword(*device.deviceName));
}

}  // namespace tolven::device_monitor
