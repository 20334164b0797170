#pragma once
// The work of POST "/discover" once the body is read and the session checked: validation, then the
// discovery. The error is the message of the 400 reply.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "discovery/discovery.hpp"
#include "records/request_records.hpp"

namespace tolven::discovery {

inline boost::asio::awaitable<Result<std::vector<records::DiscoveredDevice>>>
discover_for_request(records::DiscoveryRequest request) {
    auto validated = validate_discovery_request(request.source, request.subnetPrefix, request.from, request.to);
    if (!validated) co_return fail(std::move(validated.error()));
    co_return co_await discover_devices(std::move(validated.value()));
}

}  // namespace tolven::discovery
