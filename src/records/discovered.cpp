#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

void serialize_discovered_device(std::string& out, const DiscoveredDevice& device) {
    detail::ObjectWriter o(out);
    o.text("ip", device.ip);
    o.text("port", device.port);
    o.text("name", device.name);
    o.text("source", device.source);
    o.close();
}

void serialize_discovered_devices(std::string& out, const std::vector<DiscoveredDevice>& devices) {
    detail::write_array(out, devices, serialize_discovered_device);
}

}  // namespace tolven::records
