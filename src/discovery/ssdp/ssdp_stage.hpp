#pragma once
// The SSDP stage of a discovery: one M-SEARCH to the SSDP group, 3 seconds of listening for the
// unicast replies of devices in range, then one UPnP description fetch per location heard.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/fetch.hpp"
#include "discovery/request.hpp"
#include "records/records.hpp"

namespace tolven::discovery {

inline constexpr std::string_view kSsdpGroupAddress = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr std::string_view kSsdpSearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: ssdp:all\r\n"
    "\r\n";
static_assert(kSsdpSearchRequest.size() == 94);
inline constexpr std::chrono::milliseconds kSsdpListenWindow{3000};
inline constexpr std::size_t kSsdpDatagramBuffer = 8192;

// Where the search goes and how long the stage listens; the stage itself always uses the SSDP group
// and the 3-second window.
struct SsdpSearchOptions {
    boost::asio::ip::udp::endpoint target;
    std::chrono::milliseconds window = kSsdpListenWindow;
};
SsdpSearchOptions default_ssdp_search_options();

// The direct records (IP-Symcon, Harmony Hub) in the order heard, then the description records in
// the order their fetches finish. Network failures give fewer records, never an error; a discovery
// HTTP client that cannot be built ends the stage abnormally (an exception).
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> discover_ssdp(ValidatedDiscoveryRequest request,
                                                                             bool tv_classification);
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> run_ssdp_search(ValidatedDiscoveryRequest request,
                                                                               bool tv_classification,
                                                                               SsdpSearchOptions options);

// One description: fetched, recognised, and accepted by the request's source.
boost::asio::awaitable<std::optional<records::DiscoveredDevice>> fetch_description(
    const DiscoveryHttpClient& client, std::string url, std::string address, std::string request_source,
    bool tv_classification);

}  // namespace tolven::discovery
