#pragma once
// The discovery HTTP client and the text fetch shared by the probe jobs and the UPnP description fetches.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolven::discovery {

inline constexpr std::chrono::milliseconds kDiscoveryConnectLimit{850};
inline constexpr std::chrono::milliseconds kDiscoveryTotalLimit{1500};
inline constexpr std::size_t kDiscoveryBodyCap = 262144;

// No proxy, no redirects, no headers of its own: the settings every discovery request is sent with.
struct DiscoveryHttpClient {
    boost::asio::any_io_executor executor;
    std::chrono::milliseconds connect_limit = kDiscoveryConnectLimit;
    std::chrono::milliseconds total_limit = kDiscoveryTotalLimit;
    std::size_t body_cap = kDiscoveryBodyCap;
};

// GET of an http:// URL with a dotted IPv4 host: the body when the status is 2xx, the body stays within
// the cap and is valid UTF-8; nothing on any failure. Names are never resolved.
boost::asio::awaitable<std::optional<std::string>> fetch_text(const DiscoveryHttpClient& client, std::string_view url);

}  // namespace tolven::discovery
