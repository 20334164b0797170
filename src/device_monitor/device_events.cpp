// The events between two snapshots.

#include <unordered_map>
#include <unordered_set>

#include "device_monitor/device_monitor.hpp"

namespace tolven::device_monitor {
using records::BridgeEvent;
using records::DeviceInfo;
using records::DeviceState;

namespace {

// Compares two snapshots by device id: a pass over the next list reports new devices and changed
// states, then a pass over the previous list reports those that vanished. Only the state is
// compared, so a device whose other fields changed yields no event.
records::DeviceDetached detached_from(const DeviceInfo& device) {
    return records::DeviceDetached{device.id, device.serial, device.lastSeenAt};
}

}  // namespace

std::vector<BridgeEvent> device_events(const records::DeviceSnapshot& previous, const records::DeviceSnapshot& next) {
    std::unordered_map<std::string, const DeviceInfo*> before;
    for (const auto& p : previous.devices) before[p.id] = &p;  // a later duplicate id counts

    std::vector<BridgeEvent> events;
    for (const auto& d : next.devices) {
        const auto found = before.find(d.id);
        if (found != before.end() && found->second->state == d.state) continue;
        // Tested first, so a Detached entry gives DeviceDetached even when its id was not in the
        // previous snapshot.
        if (d.state == DeviceState::Detached)
            events.emplace_back(detached_from(d));
        else if (found != before.end())
            events.emplace_back(records::DeviceStateChanged{d});
        else
            events.emplace_back(records::DeviceAttached{d});
    }

    std::unordered_set<std::string> now_listed;
    for (const auto& d : next.devices) now_listed.insert(d.id);
    // A device that was already Detached leaves the list without a further event.
    for (const auto& p : previous.devices)
        if (p.state != DeviceState::Detached && !now_listed.contains(p.id)) events.emplace_back(detached_from(p));
    return events;
}

}  // namespace tolven::device_monitor
