#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

void serialize_device_info(std::string& out, const DeviceInfo& device) {
    detail::ObjectWriter o(out);
    o.text("id", device.id);
    o.text("connectionType", device.connectionType);
    o.text("serial", device.serial);
    o.nullable_text("model", device.model);
    o.nullable_text("deviceName", device.deviceName);
    serialize_device_state(o.key("state"), device.state);
    o.text("authorizationState", device.authorizationState);
    o.text("lastSeenAt", device.lastSeenAt);
    o.nullable_text("selectedSessionId", device.selectedSessionId);
    o.close();
}

void serialize_device_snapshot(std::string& out, const DeviceSnapshot& snapshot) {
    detail::ObjectWriter o(out);
    serialize_device_state(o.key("state"), snapshot.state);
    detail::write_array(o.key("devices"), snapshot.devices, serialize_device_info);
    o.nullable_text("reason", snapshot.reason);
    o.text("updatedAt", snapshot.updatedAt);
    o.close();
}

}  // namespace tolven::records
