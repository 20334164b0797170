#pragma once
// The probe job of one device kind: every host of the range, in batches of 12, through HTTP
// identification probes or the ADB handshake probe.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/fetch.hpp"
#include "util/tasks.hpp"
#include "records/records.hpp"

namespace tolven::discovery {

struct ProbeTarget {
    std::uint16_t port;
    std::string_view path;
};

inline constexpr std::size_t kProbeBatchSize = 12;
// The whole ADB probe of one host, connect to reply, runs within this limit.
inline constexpr std::chrono::milliseconds kAdbProbeLimit{1500};

// The targets of a kind in the order they are tried; empty for kinds without HTTP probes.
std::span<const ProbeTarget> probe_targets(std::string_view kind);

boost::asio::awaitable<std::optional<records::DiscoveredDevice>> probe_host(std::string kind, std::string host,
                                                                            const DiscoveryHttpClient& client);

// The devices of one kind found among the hosts, in the order their probes finished. A raised stop flag
// ends the job before its next batch.
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> probe_hosts(std::vector<std::string> hosts,
                                                                           std::string kind,
                                                                           tasks::StopFlag stop = {});

}  // namespace tolven::discovery
