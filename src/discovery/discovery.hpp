#pragma once
// LAN discovery: one run over a /24 range by every stage side by side (mDNS, SSDP, one probe job per
// selected kind), merged into one de-duplicated, sorted list.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/request.hpp"
#include "discovery/sources.hpp"
#include "records/records.hpp"
#include "records/request_records.hpp"
#include "util/result.hpp"

namespace tolven::discovery {

// Starts every stage before awaiting any; results are taken mDNS first, then SSDP, then the probe
// jobs in the order they finish, and merged.
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> run_discovery(ValidatedDiscoveryRequest request,
                                                                             std::vector<std::string_view> job_kinds,
                                                                             bool tv_classification);

// POST "/discover": every job kind, TV classification off.
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> discover_devices(ValidatedDiscoveryRequest request);

// The command-line TV discovery of the prefix's hosts 1..254 (the prefix as three plain decimal octets):
// only records of TV sources, in merge order.
boost::asio::awaitable<std::vector<records::DiscoveredDevice>> discover_tvs(std::string subnet_prefix);

// A discovery for the request record of POST "/discover": validation, then discover_devices. The error
// is the message of the 400 reply.
boost::asio::awaitable<Result<std::vector<records::DiscoveredDevice>>> discover_for_request(
    records::DiscoveryRequest request);

}  // namespace tolven::discovery
