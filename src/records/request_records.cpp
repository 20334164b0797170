#include "records/request_records.hpp"

#include <utility>

namespace tolven::records {

namespace {

using json::FieldShape;
using json::Path;
using json::Reader;
using json::ReadStatus;
using json::RecordShape;
using json::UnknownKeys;

constexpr FieldShape kConnectFields[] = {{"id"}, {"serial"}};
constexpr FieldShape kDiscoveryFields[] = {{"source"}, {"subnetPrefix"}, {"from"}, {"to"}};
constexpr FieldShape kSymconFields[] = {{"host"}, {"port"}, {"email"}, {"password"}};
constexpr FieldShape kOpenccuFields[] = {{"host"}, {"port"}, {"username"}, {"password"}, {"selection", true}};
constexpr FieldShape kSelectionFields[] = {{"devices"}, {"programIds"}};
constexpr FieldShape kDeviceKeyFields[] = {{"interface"}, {"address"}};

constexpr RecordShape kConnectShape{"ConnectDeviceRequest", kConnectFields, UnknownKeys::Ignore};
constexpr RecordShape kDiscoveryShape{"DiscoveryRequest", kDiscoveryFields, UnknownKeys::Ignore};
constexpr RecordShape kSymconShape{"Request", kSymconFields, UnknownKeys::Refuse};
constexpr RecordShape kOpenccuShape{"Request", kOpenccuFields, UnknownKeys::Refuse};
constexpr RecordShape kSelectionShape{"Selection", kSelectionFields, UnknownKeys::Refuse};
constexpr RecordShape kDeviceKeyShape{"DeviceKey", kDeviceKeyFields, UnknownKeys::Refuse};

template <class T, class F>
json::ReadResult<T> read_shape(Reader& reader, Path& path, const RecordShape& shape, F&& read_field) {
    T record{};
    auto fields = [&](std::size_t field, Reader& r, Path& p) { return read_field(record, field, r, p); };
    auto status = json::read_record(reader, path, shape, fields);
    if (!status) return fail(std::move(status.error()));
    return record;
}

ReadStatus read_program_ids(Reader& reader, Path& path, std::vector<std::string>& out) {
    auto ids = json::read_list_of<std::string>(reader, path, [](Reader& r, Path& p) { return json::read_string(r, p); });
    if (!ids) return fail(std::move(ids.error()));
    out = std::move(ids.value());
    return {};
}

ReadStatus read_device_keys(Reader& reader, Path& path, std::vector<DeviceKey>& out) {
    auto keys = json::read_list_of<DeviceKey>(reader, path, deserialize_device_key);
    if (!keys) return fail(std::move(keys.error()));
    out = std::move(keys.value());
    return {};
}

ReadStatus read_optional_selection(Reader& reader, Path& path, std::optional<Selection>& out) {
    auto null = json::read_null(reader, path);
    if (!null) return fail(std::move(null.error()));
    if (null.value()) {
        out.reset();
        return {};
    }
    auto selection = deserialize_selection(reader, path);
    if (!selection) return fail(std::move(selection.error()));
    out = std::move(selection.value());
    return {};
}

template <class T>
json::ReadResult<T> deserialize_body(Reader& reader, Path& path);

template <>
json::ReadResult<ConnectDeviceRequest> deserialize_body(Reader& reader, Path& path) {
    return deserialize_connect_device_request(reader, path);
}
template <>
json::ReadResult<DiscoveryRequest> deserialize_body(Reader& reader, Path& path) {
    return deserialize_discovery_request(reader, path);
}
template <>
json::ReadResult<SymconRequest> deserialize_body(Reader& reader, Path& path) {
    return deserialize_symcon_request(reader, path);
}
template <>
json::ReadResult<OpenccuRequest> deserialize_body(Reader& reader, Path& path) {
    return deserialize_openccu_request(reader, path);
}

}  // namespace

json::ReadResult<ConnectDeviceRequest> deserialize_connect_device_request(Reader& reader, Path& path) {
    return read_shape<ConnectDeviceRequest>(reader, path, kConnectShape,
                                            [](ConnectDeviceRequest& r, std::size_t field, Reader& in, Path& p) {
                                                return json::read_string_into(in, p, field == 0 ? r.id : r.serial);
                                            });
}

json::ReadResult<DiscoveryRequest> deserialize_discovery_request(Reader& reader, Path& path) {
    return read_shape<DiscoveryRequest>(reader, path, kDiscoveryShape,
                                        [](DiscoveryRequest& r, std::size_t field, Reader& in, Path& p) {
                                            switch (field) {
                                                case 0: return json::read_string_into(in, p, r.source);
                                                case 1: return json::read_string_into(in, p, r.subnetPrefix);
                                                case 2: return json::read_u16_into(in, p, r.from);
                                                default: return json::read_u16_into(in, p, r.to);
                                            }
                                        });
}

json::ReadResult<SymconRequest> deserialize_symcon_request(Reader& reader, Path& path) {
    return read_shape<SymconRequest>(reader, path, kSymconShape,
                                     [](SymconRequest& r, std::size_t field, Reader& in, Path& p) {
                                         switch (field) {
                                             case 0: return json::read_string_into(in, p, r.host);
                                             case 1: return json::read_u16_into(in, p, r.port);
                                             case 2: return json::read_string_into(in, p, r.email);
                                             default: return json::read_string_into(in, p, r.password);
                                         }
                                     });
}

json::ReadResult<OpenccuRequest> deserialize_openccu_request(Reader& reader, Path& path) {
    return read_shape<OpenccuRequest>(reader, path, kOpenccuShape,
                                      [](OpenccuRequest& r, std::size_t field, Reader& in, Path& p) {
                                          switch (field) {
                                              case 0: return json::read_string_into(in, p, r.host);
                                              case 1: return json::read_u16_into(in, p, r.port);
                                              case 2: return json::read_string_into(in, p, r.username);
                                              case 3: return json::read_string_into(in, p, r.password);
                                              default: return read_optional_selection(in, p, r.selection);
                                          }
                                      });
}

json::ReadResult<Selection> deserialize_selection(Reader& reader, Path& path) {
    return read_shape<Selection>(reader, path, kSelectionShape,
                                 [](Selection& r, std::size_t field, Reader& in, Path& p) {
                                     return field == 0 ? read_device_keys(in, p, r.devices)
                                                       : read_program_ids(in, p, r.programIds);
                                 });
}

json::ReadResult<DeviceKey> deserialize_device_key(Reader& reader, Path& path) {
    return read_shape<DeviceKey>(reader, path, kDeviceKeyShape,
                                 [](DeviceKey& r, std::size_t field, Reader& in, Path& p) {
                                     return json::read_string_into(in, p, field == 0 ? r.interface_ : r.address);
                                 });
}

template <class T>
json::ReadResult<T> read_request(std::string_view body) {
    return json::read_document<T>(body, [](Reader& reader, Path& path) { return deserialize_body<T>(reader, path); });
}

template json::ReadResult<ConnectDeviceRequest> read_request<ConnectDeviceRequest>(std::string_view);
template json::ReadResult<DiscoveryRequest> read_request<DiscoveryRequest>(std::string_view);
template json::ReadResult<SymconRequest> read_request<SymconRequest>(std::string_view);
template json::ReadResult<OpenccuRequest> read_request<OpenccuRequest>(std::string_view);

}  // namespace tolven::records
