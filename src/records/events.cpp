#include <iterator>
#include <type_traits>

#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

const char* bridge_event_type(const BridgeEvent& event) {
    static constexpr const char* kTypes[] = {"device.attached", "device.detached", "device.stateChanged",
                                             "session.connected", "session.disconnected"};
    static_assert(std::size(kTypes) == std::variant_size_v<BridgeEvent>);
    return kTypes[event.index()];
}

void serialize_bridge_event(std::string& out, const BridgeEvent& event) {
    detail::ObjectWriter o(out);
    o.text("type", bridge_event_type(event));
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, DeviceDetached>) {
                o.text("deviceId", e.deviceId);
                o.nullable_text("serial", e.serial);
                o.text("lastSeenAt", e.lastSeenAt);
            } else if constexpr (std::is_same_v<T, SessionConnected> || std::is_same_v<T, SessionDisconnected>) {
                serialize_session_info(o.key("session"), e.session);
            } else {
                serialize_device_info(o.key("device"), e.device);
            }
        },
        event);
    o.close();
}

}  // namespace tolven::records
