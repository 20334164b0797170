#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

BridgeStatus build_bridge_status(std::string version, std::string platform, AdbRuntimeStatus runtime) {
    BridgeStatus status;
    status.bridgeInstalled = true;
    status.bridgeRunning = true;
    status.adbAvailable = runtime.adbAvailable;
    status.version = std::move(version);
    status.platform = std::move(platform);
    status.adbVersion = runtime.adbVersion;
    status.reason = runtime.reason;
    status.lanSubnetPrefix.reset();
    status.adbRuntime = std::move(runtime);
    return status;
}

void serialize_adb_runtime_status(std::string& out, const AdbRuntimeStatus& status) {
    detail::ObjectWriter o(out);
    o.boolean("pinned", status.pinned);
    o.boolean("adbAvailable", status.adbAvailable);
    o.nullable_text("adbVersion", status.adbVersion);
    o.nullable_text("reason", status.reason);
    o.close();
}

void serialize_bridge_status(std::string& out, const BridgeStatus& status) {
    detail::ObjectWriter o(out);
    o.boolean("bridgeInstalled", status.bridgeInstalled);
    o.boolean("bridgeRunning", status.bridgeRunning);
    o.boolean("adbAvailable", status.adbAvailable);
    o.text("version", status.version);
    o.text("platform", status.platform);
    // At the top level these three are left out when absent; inside adbRuntime they are null.
    o.optional_text("adbVersion", status.adbVersion);
    o.optional_text("reason", status.reason);
    o.optional_text("lanSubnetPrefix", status.lanSubnetPrefix);
    serialize_adb_runtime_status(o.key("adbRuntime"), status.adbRuntime);
    o.close();
}

}  // namespace tolven::records
