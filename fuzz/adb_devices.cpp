// adb's `devices -l` output into a snapshot. Oracle: every device's id is the prefix and its serial,
// its connection is USB, and the snapshot written as JSON is valid JSON (whatever bytes adb printed).
#include <string>

#include "device_monitor/device_monitor.hpp"
#include "fuzz_check.hpp"
#include "json/parse.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    // adb's output reaches the parser as text with invalid UTF-8 replaced, as every adb run delivers it.
    const std::string output = text::from_utf8_lossy(fuzz::as_text(data, size));
    const auto snapshot = device_monitor::build_device_snapshot_at("vx24-usb-HINT", Result<std::string>(output),
                                                                   "2024-01-02T03:04:05Z");
    for (const auto& device : snapshot.devices) {
        fuzz::check(device.id == std::string(device_monitor::kDeviceIdPrefix) + device.serial, "id is prefix + serial");
        fuzz::check(device.connectionType == device_monitor::kConnectionUsb, "a listed device is on USB");
    }
    std::string json;
    records::serialize_device_snapshot(json, snapshot);
    fuzz::check(json::parse_value(json).ok(), "the snapshot is valid JSON");
    // Each line on its own, as the monitor's stepping reads them.
    std::vector<std::string_view> remaining;
    for (auto line : text::lines(output)) remaining.push_back(line);
    while (device_monitor::next_listed_device(remaining, "2024-01-02T03:04:05Z")) {
    }
    return 0;
}
