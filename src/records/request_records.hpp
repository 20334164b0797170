#pragma once
// The JSON bodies that the bridge accepts: a body is a JSON object or an array of the fields in
// declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"

namespace tolven::records {

struct ConnectDeviceRequest {
    std::string id;
    std::string serial;
    bool operator==(const ConnectDeviceRequest&) const = default;
};

struct DiscoveryRequest {
    std::string source;
    std::string subnetPrefix;
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    bool operator==(const DiscoveryRequest&) const = default;
};

// The IP-Symcon catalog request.
struct SymconRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string email;
    std::string password;
    bool operator==(const SymconRequest&) const = default;
};

struct DeviceKey {
    std::string interface_;  // JSON key "interface"
    std::string address;
    bool operator==(const DeviceKey&) const = default;
};

struct Selection {
    std::vector<DeviceKey> devices;
    std::vector<std::string> programIds;
    bool operator==(const Selection&) const = default;
};

// The OpenCCU catalog request; no selection when `selection` is left out or null.
struct OpenccuRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::optional<Selection> selection;
    bool operator==(const OpenccuRequest&) const = default;
};

// Record readers: each takes the reader at the value and the path of that value.
json::ReadResult<ConnectDeviceRequest> deserialize_connect_device_request(json::Reader& reader, json::Path& path);
json::ReadResult<DiscoveryRequest> deserialize_discovery_request(json::Reader& reader, json::Path& path);
json::ReadResult<SymconRequest> deserialize_symcon_request(json::Reader& reader, json::Path& path);
json::ReadResult<OpenccuRequest> deserialize_openccu_request(json::Reader& reader, json::Path& path);
json::ReadResult<Selection> deserialize_selection(json::Reader& reader, json::Path& path);
json::ReadResult<DeviceKey> deserialize_device_key(json::Reader& reader, json::Path& path);

// One request record from a whole body: the record, then nothing but white space. T is one of the
// four request records above.
template <class T>
json::ReadResult<T> read_request(std::string_view body);

}  // namespace tolven::records
