#pragma once
// The attached VX24 remotes: adb's device list turned into snapshots, the monitor that refreshes them
// every 2 seconds, and the device events it publishes on the bridge's event channel.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb_runtime/adb_runtime.hpp"
#include "device_monitor/event_channel.hpp"
#include "records/records.hpp"
#include "util/result.hpp"

namespace tolven::device_monitor {

inline constexpr std::chrono::seconds kDevicePollPeriod{2};
inline constexpr std::string_view kDeviceIdPrefix = "vx24-usb-";
inline constexpr std::string_view kConnectionUsb = "usb";
inline constexpr std::string_view kDetachedReason = "Selected VX24 is no longer visible over USB";
inline constexpr std::string_view kMonitorUnavailable = "Device monitor unavailable";

// --- Device lines and snapshots -----------------------------------------------------------------

// Now, as YYYY-MM-DDTHH:MM:SSZ (UTC, whole seconds).
std::string format_utc_timestamp();
// The same for a given count of seconds since 1970 (negative counts as 0).
std::string format_utc_timestamp_at(std::int64_t seconds_since_epoch);

// The text after key + ":" of the first token that begins with it.
std::optional<std::string> find_token_value(const std::vector<std::string_view>& tokens, std::string_view key);

// One trimmed line of adb devices -l; none unless it names a USB connection and a brand keyword.
std::optional<records::DeviceInfo> parse_device_line(std::string_view timestamp, std::string_view line);

// Steps through adb's output: the next accepted device, or none at the end. `remaining` is consumed.
std::optional<records::DeviceInfo> next_listed_device(std::vector<std::string_view>& remaining,
                                                      std::string_view timestamp);

// The snapshot for adb's output (or failure text); hint: the id of the device that should still be shown.
records::DeviceSnapshot build_device_snapshot(std::string_view hint, const Result<std::string>& adb_devices);
records::DeviceSnapshot build_device_snapshot_at(std::string_view hint, const Result<std::string>& adb_devices,
                                                 const std::string& timestamp);

// True for one of the maker's remotes attached over USB.
bool is_remote_device(const records::DeviceInfo& device);

// The events that lead from one snapshot to the next, in publish order.
std::vector<records::BridgeEvent> device_events(const records::DeviceSnapshot& previous,
                                                const records::DeviceSnapshot& next);

// --- The monitor --------------------------------------------------------------------------------

// The stored snapshot under one lock. A failure that unwinds while the lock is held marks it broken for
// good: from then on load() answers none and store() keeps nothing.
class SnapshotCell {
public:
    explicit SnapshotCell(records::DeviceSnapshot initial);

    std::optional<records::DeviceSnapshot> load() const;
    bool store(const records::DeviceSnapshot& next);
    bool broken() const;

    // Runs f on the stored snapshot under the lock; an exception out of f marks the lock broken.
    template <class F>
    auto locked(F&& f) {
        Guard guard(*this);
        return f(snapshot_);
    }

private:
    class Guard {
    public:
        explicit Guard(const SnapshotCell& cell);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        const SnapshotCell& cell_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    mutable std::mutex mutex_;
    mutable bool broken_ = false;
    records::DeviceSnapshot snapshot_;
};

// Copies share the snapshot and the event channel; only the location is copied.
struct DeviceMonitor {
    adb_runtime::PlatformToolsLocation location;
    std::shared_ptr<SnapshotCell> snapshot;
    std::shared_ptr<EventChannel> events;
};

// "no-device" snapshot, a channel of 32 slots without receivers. Runs no adb.
DeviceMonitor new_device_monitor(adb_runtime::PlatformToolsLocation location);

// Lists the remotes through adb (blocking: callers on an I/O thread use tasks::run_blocking), stores
// the new snapshot, publishes one event per change and answers the new snapshot. Never fails.
records::DeviceSnapshot refresh_devices(const DeviceMonitor& monitor, const std::optional<std::string>& hint);

// The snapshot stored now (none when the lock is broken).
std::optional<records::DeviceSnapshot> stored_snapshot(const DeviceMonitor& monitor);

// The task body: a refresh on every tick of the grid start + n * period, missed ticks back to back.
boost::asio::awaitable<void> device_monitor_loop(DeviceMonitor monitor, std::chrono::steady_clock::duration period);

// Starts device_monitor_loop on the executor and returns at once; the task runs until the process ends.
void spawn_device_monitor(const DeviceMonitor& monitor, std::chrono::steady_clock::duration period,
                          const boost::asio::any_io_executor& executor);

void publish_event(const DeviceMonitor& monitor, const records::BridgeEvent& event);
EventReceiver subscribe_events(const DeviceMonitor& monitor);

}  // namespace tolven::device_monitor
