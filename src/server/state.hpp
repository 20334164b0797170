#pragma once
// The one value every handler receives (each its own copy). The monitor's snapshot and channel, the
// session data and the bug-report gate are shared between copies; location and origins are copied.

#include <atomic>
#include <memory>

#include "adb_runtime/adb_runtime.hpp"
#include "device_monitor/device_monitor.hpp"
#include "server/origin_policy.hpp"
#include "session/session_store.hpp"

namespace tolven::server {

// A semaphore with one permit, taken without waiting.
class OnePermitGate {
public:
    bool try_acquire() { return !taken_.exchange(true); }
    void release() { taken_.store(false); }

private:
    std::atomic<bool> taken_{false};
};

struct ServerState {
    adb_runtime::PlatformToolsLocation location;
    device_monitor::DeviceMonitor monitor;
    OriginPolicy origins;
    session::SessionStore sessions;
    std::shared_ptr<OnePermitGate> bug_report_gate;
};

// The project version of CMakeLists.txt.
inline constexpr const char* kBridgeVersion = TOLVEN_BRIDGE_VERSION;
inline constexpr std::uint16_t kProtocolVersion = 1;

ServerState build_server_state(adb_runtime::PlatformToolsLocation location);

}  // namespace tolven::server
