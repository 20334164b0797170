/*
 * Runs the mDNS browse, the SSDP search and the per-kind probe jobs side by side and merges their
 * devices into one list. run_discovery starts all three before it waits for any, then collects
 * mDNS, SSDP and the jobs in that order. The other entry points differ in how they build the
 * request, which kinds they probe and whether TV classification is on.
 */
#include <boost/asio/this_coro.hpp>
#include <exception>

#include "discovery/discovery.hpp"
#include "discovery/mdns/mdns_stage.hpp"
#include "discovery/merge.hpp"
#include "discovery/probes/probe.hpp"
#include "discovery/ssdp/ssdp_stage.hpp"
#include "util/runtime.hpp"

namespace tolven::discovery {
namespace {

namespace asio = boost::asio;
using Devices = std::vector<records::DiscoveredDevice>;

asio::awaitable<Devices> mdns_task(ValidatedDiscoveryRequest request) {
    // The browse is a plain call rather than a coroutine, so it goes through run_blocking instead
    // of holding up this executor. The lambda owns its request.
    auto browse = [request = std::move(request)] { return discover_mdns(request); };
    co_return co_await tasks::run_blocking(std::move(browse));
}

void append(Devices& to, Devices from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

asio::awaitable<Devices> run_discovery(ValidatedDiscoveryRequest request, std::vector<std::string_view> job_kinds,
                                       bool tv_classification) {
    const auto executor = co_await asio::this_coro::executor;

    tasks::JoinSet<Devices> mdns(executor, 1);
    mdns.spawn(executor, mdns_task(request));
    tasks::JoinSet<Devices> ssdp(executor, 1);
    ssdp.spawn(executor, discover_ssdp(request, tv_classification));

    const auto hosts = list_probe_hosts(request.subnetPrefix, request.from, request.to);
    tasks::JoinSet<Devices> jobs(executor, job_kinds.size());
    // A request for ROKU starts at most the ROKU job, while ALL starts one for each kind given.
    // The stop flag lets a job end between batches.
    for (const auto kind : job_kinds)
        if (source_accepts(request.source, kind)) jobs.spawn(executor, probe_hosts(hosts, std::string(kind), jobs.stop_flag()));

    Devices found;
    // A failed mDNS or SSDP stage adds nothing, and the remaining stages are still collected.
    if (auto m = co_await mdns.next(); !m.failure) found = std::move(m.value);
    if (auto s = co_await ssdp.next(); !s.failure) append(found, std::move(s.value));
    while (jobs.pending() > 0) {
        auto job = co_await jobs.next();
        if (job.failure) break;  // the jobs still running are stopped with the set
        append(found, std::move(job.value));
    }
    // Several stages can report the same device, so merging waits until their results are
    // together.
    co_return dedupe_and_sort_discovered(std::move(found));
}

asio::awaitable<Devices> discover_devices(ValidatedDiscoveryRequest request) {
    co_return co_await run_discovery(std::move(request), {DISCOVERY_JOB_SOURCES.begin(), DISCOVERY_JOB_SOURCES.end()},
                                     false);
}

asio::awaitable<Result<Devices>> discover_for_request(records::DiscoveryRequest request) {
    auto validated = validate_discovery_request(request.source, request.subnetPrefix, request.from, request.to);
    // A refused request returns here, before any network traffic.
    if (!validated) co_return fail(std::move(validated.error()));
    co_return co_await discover_devices(std::move(validated.value()));
}

// The prefix goes in without validate_discovery_request, so it must already be three plain octets.
asio::awaitable<Devices> discover_tvs(std::string subnet_prefix) {
    constexpr std::uint16_t kFirstHost = 1;
    constexpr std::uint16_t kLastHost = 254;
    ValidatedDiscoveryRequest request{std::string(source::kAll), std::move(subnet_prefix), kFirstHost, kLastHost};
    auto found = co_await run_discovery(std::move(request),
                                        {TV_DISCOVERY_SOURCES.begin(), TV_DISCOVERY_SOURCES.end()}, true);
    // With ALL as the source, mDNS and SSDP also bring in players, receivers and other kinds,
    // which are dropped here.
    std::erase_if(found, [](const auto& device) { return !is_tv_source(device.source); });
    co_return found;
}

}  // namespace tolven::discovery
