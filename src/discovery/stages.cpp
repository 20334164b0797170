#include "discovery/stages.hpp"

// Each stage has its own module files; a build without one runs the discovery without that stage.
#if __has_include("discovery/mdns_stage.hpp")
#include "discovery/mdns_stage.hpp"
#define TOLVEN_DISCOVERY_HAS_MDNS 1
#endif
#if __has_include("discovery/ssdp_stage.hpp")
#include "discovery/ssdp_stage.hpp"
#define TOLVEN_DISCOVERY_HAS_SSDP 1
#endif

namespace tolven::discovery {

std::vector<records::DiscoveredDevice> run_mdns_stage(const ValidatedDiscoveryRequest& request) {
#ifdef TOLVEN_DISCOVERY_HAS_MDNS
    return discover_mdns(MdnsStageInput{request.source, request.subnetPrefix, request.from, request.to});
#else
    (void)request;
    return {};
#endif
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
