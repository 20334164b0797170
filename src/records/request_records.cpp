#include "records/request_records.hpp"

#include <utility>

#include "util/text.hpp"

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

// A media type parameter list after ';': name=value pairs, values plain or quoted.
bool parameters_are_valid(std::string_view s) {
    auto is_token = [](unsigned char c) {
        if (c >= '0' && c <= '9') return true;
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        while (i < s.size() && is_token(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size()) return false;  // no '='
        if (s[i] != '=' || i == start) return false;
        ++i;
        start = i;
        if (i < s.size() && s[i] == '"') {
            ++i;
            start = i;
            for (;;) {
                if (i == s.size()) return false;  // no closing quote
                unsigned char c = static_cast<unsigned char>(s[i]);
                if (c == '"' && i > start) break;
                if (!(c == '\t' || (c > 31 && c != 127))) return false;
                ++i;
            }
            ++i;
            for (;;) {
                if (i == s.size()) break;
                if (s[i] == ';') {
                    ++i;
                    break;
                }
                if (s[i] != ' ') return false;
                ++i;
            }
            continue;
        }
        for (;;) {
            if (i == s.size()) break;
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == ';' && i > start) {
                ++i;
                break;
            }
            if (!is_token(c)) return false;
            ++i;
        }
    }
    return true;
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

bool is_json_content_type(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    value = text::trim_blanks(value);
    auto is_token = [](unsigned char c) {
        if (c >= '0' && c <= '9') return true;
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // type "/" subtype, then optional parameters after ';'
    std::size_t slash = value.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    for (std::size_t i = 0; i < slash; ++i) {
        if (!is_token(static_cast<unsigned char>(value[i]))) return false;
    }
    std::size_t start = slash + 1;
    std::size_t end = value.size();
    std::size_t plus = std::string_view::npos;
    for (std::size_t i = start; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == '+' && i > start) {
            plus = i;
        } else if (c == ';' && i > start) {
            end = i;
            break;
        } else if (!is_token(c)) {
            return false;
        }
    }
    if (end < value.size() && !parameters_are_valid(value.substr(end + 1))) return false;
    std::string_view type = value.substr(0, slash);
    std::string_view subtype = value.substr(start, end - start);
    // The structured-syntax suffix follows the last "+" ("json+xml" has the suffix xml).
    std::string_view suffix = plus == std::string_view::npos ? std::string_view{} : value.substr(plus + 1, end - plus - 1);
    if (!text::equals_ascii_case_insensitive(type, "application")) return false;
    return text::equals_ascii_case_insensitive(subtype, "json") || text::equals_ascii_case_insensitive(suffix, "json");
}

BodyRejection reject_body(const json::ReadError& error) {
    if (error.is_syntax()) return {kBadRequest, std::string(kJsonSyntaxPrefix) + error.text()};
    return {kUnprocessableEntity, std::string(kJsonShapePrefix) + error.text()};
}

template <class T>
Result<T, BodyRejection> read_json_body(std::optional<std::string_view> content_type, std::string_view body) {
    if (!content_type || !is_json_content_type(*content_type)) {
        return fail(BodyRejection{kUnsupportedMediaType, std::string(kMissingJsonContentTypeText)});
    }
    if (body.size() > kMaxJsonBodyBytes) return fail(BodyRejection{kPayloadTooLarge, std::string(kBodyTooLargeText)});
    auto record = json::read_document<T>(body, [](Reader& reader, Path& path) { return deserialize_body<T>(reader, path); });
    if (!record) return fail(reject_body(record.error()));
    return std::move(record.value());
}

template Result<ConnectDeviceRequest, BodyRejection> read_json_body<ConnectDeviceRequest>(std::optional<std::string_view>,
                                                                                         std::string_view);
template Result<DiscoveryRequest, BodyRejection> read_json_body<DiscoveryRequest>(std::optional<std::string_view>,
                                                                                 std::string_view);
template Result<SymconRequest, BodyRejection> read_json_body<SymconRequest>(std::optional<std::string_view>,
                                                                           std::string_view);
template Result<OpenccuRequest, BodyRejection> read_json_body<OpenccuRequest>(std::optional<std::string_view>,
                                                                             std::string_view);

}  // namespace tolven::records
