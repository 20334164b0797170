#pragma once
// Which service types a request browses, and what a resolved service of one of them is: its source
// code, its name, and the records of its addresses in the request's range.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "discovery/mdns/mdns_events.hpp"
#include "discovery/request.hpp"
#include "discovery/sources.hpp"
#include "records/records.hpp"

namespace tolven::discovery {

struct MdnsServiceType {
    std::string_view service_type;
    std::string_view source;
};

// The order is the order of browsing and of polling.
inline constexpr std::array<MdnsServiceType, 8> MDNS_SERVICE_TYPES = {{
    {"_mediaremotetv._tcp.local.", source::kAppleTv},
    {"_airplay._tcp.local.", source::kAppleTv},
    {"_androidtvremote2._tcp.local.", source::kAndroidTv},
    {"_roku._tcp.local.", source::kRoku},
    {"_bluos._tcp.local.", source::kBlueOs},
    {"_musiccast._tcp.local.", source::kYamaha},
    {"_trinnovtelnet._tcp.local.", source::kTrinnov},
    {"_http._tcp.local.", source::kHomematicIp},
}};

inline constexpr std::array<std::string_view, 3> HOMEMATIC_MODEL_KEYWORDS = {"ccu3", "raspberrymatic", "openccu"};

// The service types a request for `source` browses, in table order.
std::vector<std::string_view> select_service_types(std::string_view source);

// The source code of a service found by a browse of `service_type`, or none when it is refused.
std::optional<std::string_view> classify_mdns_service(std::string_view service_type,
                                                      const mdns::ResolvedService& service);

// Whether an "_http._tcp.local." service is a HomeMatic central.
bool is_homematic_central(std::string_view model, std::string_view full_name);

// The record name: "fn" when present and not empty, else the full name without the service type.
std::string mdns_device_name(std::string_view service_type, const mdns::ResolvedService& service);

// The records of one resolved service: one per IPv4 address in range, after the source filter.
std::vector<records::DiscoveredDevice> mdns_records_for_service(std::string_view service_type,
                                                                const mdns::ResolvedService& service,
                                                                const ValidatedDiscoveryRequest& request);

}  // namespace tolven::discovery
