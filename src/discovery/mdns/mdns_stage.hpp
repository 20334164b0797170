#pragma once
// The mDNS stage of a discovery: browses the service types that the request's source selects for a
// 4-second window and turns every resolved service into records for its IPv4 addresses in range.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "discovery/mdns/mdns_events.hpp"
#include "discovery/request.hpp"
#include "records/records.hpp"

namespace tolven::discovery {

inline constexpr auto kMdnsBrowseWindow = std::chrono::seconds(4);

// Blocks for the process-wide browser lock, then for the window; never fails (nothing found, or no
// browser, gives the empty list). Run it on a blocking worker.
std::vector<records::DiscoveredDevice> discover_mdns(const ValidatedDiscoveryRequest& request);

// The window itself over any browser, for tests: browse answers a receiver or none, stop ends it.
struct MdnsBrowsing {
    std::function<std::optional<mdns::EventReceiver>(std::string_view service_type)> browse;
    std::function<void(std::string_view service_type)> stop_browse;
};
std::vector<records::DiscoveredDevice> collect_mdns_records(const ValidatedDiscoveryRequest& request,
                                                            const MdnsBrowsing& browsing,
                                                            std::chrono::steady_clock::duration window);

}  // namespace tolven::discovery
