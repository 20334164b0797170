#include "discovery/stages.hpp"

#include "discovery/mdns_stage.hpp"

// The SSDP stage has its own module files; a build without them runs the discovery without that stage.
#if __has_include("discovery/ssdp_stage.hpp")
#include "discovery/ssdp_stage.hpp"
#define TOLVEN_DISCOVERY_HAS_SSDP 1
#endif

namespace tolven::discovery {

std::vector<records::DiscoveredDevice> run_mdns_stage(const ValidatedDiscoveryRequest& request) {
    return discover_mdns(request);
}

boost::asio::awaitable<std::vector<records::DiscoveredDevice>> run_ssdp_stage(ValidatedDiscoveryRequest request,
                                                                              bool tv_classification) {
#ifdef TOLVEN_DISCOVERY_HAS_SSDP
    co_return co_await discover_ssdp(std::move(request), tv_classification);
#else
    (void)request;
    (void)tv_classification;
    co_return std::vector<records::DiscoveredDevice>{};
#endif
}

}  // namespace tolven::discovery
