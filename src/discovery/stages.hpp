#pragma once
// The two listening stages of a discovery, beside the probe jobs: the mDNS browse (blocking, so it is
// given a blocking worker) and the SSDP search with its description fetches (a task).

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "discovery/request.hpp"
#include "server/records/records.hpp"

namespace tolven::discovery {

// Blocks for the browse window; call on a blocking worker only.
std::vector<records::DiscoveredDevice> run_mdns_stage(const ValidatedDiscoveryRequest& request);

boost::asio::awaitable<std::vector<records::DiscoveredDevice>> run_ssdp_stage(ValidatedDiscoveryRequest request,
                                                                              bool tv_classification);

}  // namespace tolven::discovery
