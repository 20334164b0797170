/*
 * Forwards the two listening stages to their implementations: mDNS as a plain call that returns
 * its records, SSDP as a coroutine that owns its copy of the request.
 */
#include "discovery/stages.hpp"

#include "discovery/mdns_stage.hpp"
#include "discovery/ssdp_stage.hpp"

namespace tolven::discovery {

std::vector<records::DiscoveredDevice> run_mdns_stage(const ValidatedDiscoveryRequest& request) {
    return discover_mdns(request);
}

boost::asio::awaitable<std::vector<records::DiscoveredDevice>> run_ssdp_stage(ValidatedDiscoveryRequest request,
                                                                              bool tv_classification) {
    co_return co_await discover_ssdp(std::move(request), tv_classification);
}

}  // namespace tolven::discovery
