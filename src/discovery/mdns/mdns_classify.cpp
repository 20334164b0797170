#include "discovery/mdns/mdns_classify.hpp"

#include <algorithm>
#include <string>

#include "discovery/sources.hpp"
#include "util/text.hpp"

namespace tolven::discovery {

namespace {

constexpr std::string_view kHttpType = "_http._tcp.local.";
constexpr std::string_view kAirplayType = "_airplay._tcp.local.";
constexpr std::string_view kKinconyMaker = "kincony";
constexpr std::string_view kKinconyModel = "kc868-ag";
constexpr std::string_view kAppleTvModelPrefix = "appletv";
constexpr std::string_view kModelKey = "model";
constexpr std::string_view kMakerKey = "mf";
constexpr std::string_view kFriendlyNameKey = "fn";

std::string compact_model(std::string_view model) {
    std::string out;
    for (char c : text::to_ascii_lower(model)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string_view> select_service_types(std::string_view source) {
    std::vector<std::string_view> out;
    for (const auto& row : MDNS_SERVICE_TYPES) {
        if (source == source::kAll || source == row.source ||
            (source == source::kIrExtender && row.service_type == kHttpType)) {
            out.push_back(row.service_type);
        }
    }
    return out;
}

bool is_homematic_central(std::string_view model, std::string_view full_name) {
    const auto compact = compact_model(model);
    const auto name = text::to_ascii_lower(full_name);
    if (compact.find("hcu") != std::string::npos || compact.find("accesspoint") != std::string::npos ||
        name.find("access point") != std::string::npos) {
        return false;
    }
    for (auto keyword : HOMEMATIC_MODEL_KEYWORDS) {
        if (compact.find(keyword) != std::string::npos) return true;
    }
    return name.starts_with("homematic central") || name.starts_with("openccu") || name.starts_with("raspberrymatic");
}

std::optional<std::string_view> classify_mdns_service(std::string_view service_type,
                                                      const mdns::ResolvedService& service) {
    const auto model = mdns::txt_property(service, kModelKey).value_or(std::string());
    const auto maker = mdns::txt_property(service, kMakerKey);
    if (service_type == kHttpType) {
        if (maker && text::equals_ascii_case_insensitive(*maker, kKinconyMaker) &&
            text::equals_ascii_case_insensitive(model, kKinconyModel)) {
            return source::kIrExtender;
        }
        if (is_homematic_central(model, service.full_name)) return source::kHomematicIp;
        return std::nullopt;
    }
    if (service_type == kAirplayType) {
        const auto lower = text::to_ascii_lower(model);
        if (lower.starts_with(kAppleTvModelPrefix)) return source::kAppleTv;
        return std::nullopt;
    }
    for (const auto& row : MDNS_SERVICE_TYPES) {
        if (row.service_type == service_type) return row.source;
    }
    return std::nullopt;
}

std::string mdns_device_name(std::string_view service_type, const mdns::ResolvedService& service) {
    if (auto fn = mdns::txt_property(service, kFriendlyNameKey); fn && !fn->empty()) return *fn;
    std::string_view name = service.full_name;
    while (!service_type.empty() && name.ends_with(service_type)) name.remove_suffix(service_type.size());
    while (name.ends_with('.')) name.remove_suffix(1);
    return std::string(name);
}

std::vector<records::DiscoveredDevice> mdns_records_for_service(std::string_view service_type,
                                                                const mdns::ResolvedService& service,
                                                                const ValidatedDiscoveryRequest& request) {
    std::vector<records::DiscoveredDevice> out;
    const auto source = classify_mdns_service(service_type, service);
    if (!source || !source_accepts(request.source, *source)) return out;
    const auto name = mdns_device_name(service_type, service);
    const auto port = std::to_string(service.port);
    for (const auto& octets : service.addresses) {
        const boost::asio::ip::address_v4 address(octets);
        if (is_in_discovery_range(address, request))
            out.push_back({address.to_string(), port, name, std::string(*source)});
    }
    return out;
}

}  // namespace tolven::discovery
