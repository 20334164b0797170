#pragma once
// The JSON bodies that the bridge accepts, and the body step of the routes that take one: content
// type, size, parse, record. A body is a JSON object or an array of the fields in declaration order;
// a refused body gets 415, 413, 400 or 422 with the exact text the web app knows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "util/result.hpp"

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

// ---------------------------------------------------------------------------------------------------
// The body step

inline constexpr std::size_t kMaxJsonBodyBytes = 2'097'152;
inline constexpr std::string_view kBodyTooLargeText = "Failed to buffer the request body: length limit exceeded";
// The connection error's own text follows this prefix when the body cannot be read.
inline constexpr std::string_view kBodyReadFailedPrefix = "Failed to buffer the request body: ";
inline constexpr std::string_view kMissingJsonContentTypeText = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxPrefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonShapePrefix = "Failed to deserialize the JSON body into the target type: ";

inline constexpr std::uint16_t kUnsupportedMediaType = 415;
inline constexpr std::uint16_t kPayloadTooLarge = 413;
inline constexpr std::uint16_t kBadRequest = 400;
inline constexpr std::uint16_t kUnprocessableEntity = 422;

// A refused body: the reply's status and its whole plain-text body.
struct BodyRejection {
    std::uint16_t status = kBadRequest;
    std::string text;
    bool operator==(const BodyRejection&) const = default;
};

// True when a Content-Type value names JSON: visible ASCII or tabs only, a media type whose type is
// application and whose subtype is json or ends in "+json" (letter case aside), parameters allowed.
bool is_json_content_type(std::string_view value);

// The 400 or 422 reply for a failed read.
BodyRejection reject_body(const json::ReadError& error);

// The body step for one record type: content type (absent = nullopt), then size, then the record,
// then nothing but white space. T is one of the four request records above.
template <class T>
Result<T, BodyRejection> read_json_body(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace tolven::records
