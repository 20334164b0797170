// The DeviceMonitor: the stored snapshot, the refresh and its events, and the 2-second loop.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "device_monitor/device_monitor.hpp"
#include "util/tasks.hpp"

namespace tolven::device_monitor {
using records::DeviceSnapshot;

SnapshotCell::Guard::Guard(const SnapshotCell& cell)
    : cell_(cell), lock_(cell.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

SnapshotCell::Guard::~Guard() {
    // Unwinding past the lock means the snapshot may be half-written: never trust it again.
    if (std::uncaught_exceptions() > exceptions_at_entry_) cell_.broken_ = true;
}

SnapshotCell::SnapshotCell(DeviceSnapshot initial) : snapshot_(std::move(initial)) {}

std::optional<DeviceSnapshot> SnapshotCell::load() const {
    Guard guard(*this);
    if (broken_) return std::nullopt;
    return snapshot_;
}

bool SnapshotCell::store(const DeviceSnapshot& next) {
    Guard guard(*this);
    if (broken_) return false;
    snapshot_ = next;
    return true;
}

bool SnapshotCell::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

DeviceMonitor new_device_monitor(adb_runtime::PlatformToolsLocation location) {
    return DeviceMonitor{std::move(location),
                         std::make_shared<SnapshotCell>(build_device_snapshot("", Result<std::string>(std::string()))),
                         std::make_shared<EventChannel>(kEventSlots)};
}

std::optional<DeviceSnapshot> stored_snapshot(const DeviceMonitor& monitor) { return monitor.snapshot->load(); }

DeviceSnapshot refresh_devices(const DeviceMonitor& monitor, const std::optional<std::string>& hint) {
    std::optional<DeviceSnapshot> loaded;
    try {
        loaded = monitor.snapshot->load();
    } catch (const std::exception&) {
        loaded.reset();  // the lock is marked broken now
    }
    const DeviceSnapshot previous =
        loaded ? std::move(*loaded)
               : build_device_snapshot("", Result<std::string>(fail(std::string(kMonitorUnavailable))));

    std::string effective_hint;
    if (hint) {
        effective_hint = *hint;
    } else {
        for (const auto& d : previous.devices)
            if (d.state != records::DeviceState::Detached) {
                effective_hint = d.id;
                break;
            }
    }

    DeviceSnapshot next = build_device_snapshot(effective_hint, adb_runtime::list_adb_devices(monitor.location));
    try {
        monitor.snapshot->store(next);
    } catch (const std::exception&) {
        // Marked broken: nothing stored, the refresh still answers what it found.
    }

    for (const auto& event : device_events(previous, next)) monitor.events->send(event);
    return next;
}

void publish_event(const DeviceMonitor& monitor, const records::BridgeEvent& event) { monitor.events->send(event); }

EventReceiver subscribe_events(const DeviceMonitor& monitor) { return monitor.events->subscribe(); }

boost::asio::awaitable<void> device_monitor_loop(DeviceMonitor monitor, std::chrono::steady_clock::duration period) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    const auto refresh = [monitor] { (void)refresh_devices(monitor, std::nullopt); };
    auto tick = std::chrono::steady_clock::now();
    for (;;) {
        // A deadline already past completes at once: missed ticks run back to back, none is skipped.
        timer.expires_at(tick);
        co_await timer.async_wait(boost::asio::use_awaitable);
        tick += period;
        try {
            co_await tasks::run_blocking(refresh);
        } catch (const std::exception& e) {
            // One failed refresh must not end the monitor.
            runtime::report_broken_invariant(e.what());
        }
    }
}

void spawn_device_monitor(const DeviceMonitor& monitor, std::chrono::steady_clock::duration period,
                          const boost::asio::any_io_executor& executor) {
    tasks::spawn(executor, device_monitor_loop(monitor, period));
}

}  // namespace tolven::device_monitor
