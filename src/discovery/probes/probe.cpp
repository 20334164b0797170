/*
 * Searches a host list for devices of one kind, by HTTP targets or by the ADB probe. probe_hosts
 * cuts the list into batches, spawns one probe_one per host and drains a batch before it starts
 * the next. Each probe_one runs probe_host, which walks the kind's targets until a reply body is
 * identified. The probes of a job share one HTTP client and no other state.
 */
#include "discovery/probes/probe.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <memory>

#include "discovery/probes/adb_probe.hpp"
#include "discovery/probes/identify.hpp"
#include "discovery/sources.hpp"

namespace tolven::discovery {
namespace {

namespace asio = boost::asio;

constexpr ProbeTarget kRokuTargets[] = {{8060, "/query/device-info"}};
constexpr ProbeTarget kYamahaTargets[] = {{80, "/YamahaExtendedControl/v1/system/getDeviceInfo"},
                                          {50000, "/YamahaExtendedControl/v1/system/getDeviceInfo"}};
constexpr ProbeTarget kDenonTargets[] = {{8080, "/goform/Deviceinfo.xml"}, {80, "/goform/Deviceinfo.xml"}};
constexpr ProbeTarget kZidooTargets[] = {{9529, "/ZidooControlCenter/getModel"}};
constexpr ProbeTarget kBlueOsTargets[] = {{11000, "/SyncStatus"}};
constexpr ProbeTarget kKaleidescapeTargets[] = {{80, "/"}};

using Found = std::optional<records::DiscoveredDevice>;

// Owns its strings and a share of the client, because the spawned coroutine runs on after the
// spawn call returns while probe_host holds the client only by reference.
asio::awaitable<Found> probe_one(std::string kind, std::string host, std::shared_ptr<const DiscoveryHttpClient> client) {
    co_return co_await probe_host(std::move(kind), std::move(host), *client);
}

}  // namespace

std::span<const ProbeTarget> probe_targets(std::string_view kind) {
    if (kind == source::kRoku) return kRokuTargets;
    if (kind == source::kYamaha) return kYamahaTargets;
    if (kind == source::kDenon) return kDenonTargets;
    if (kind == source::kZidoo) return kZidooTargets;
    if (kind == source::kBlueOs) return kBlueOsTargets;
    if (kind == source::kKaleidescape) return kKaleidescapeTargets;
    // An empty span makes probe_host finish without a request, as for TRINNOV.
    return {};
}

asio::awaitable<Found> probe_host(std::string kind, std::string host, const DiscoveryHttpClient& client) {
    if (kind == source::kAdbDevice)
        co_return co_await probe_adb(client.executor, std::move(host), std::chrono::steady_clock::now() + kAdbProbeLimit);
    for (const auto& target : probe_targets(kind)) {
        const std::string port = std::to_string(target.port);
        const std::string url = "http://" + host + ":" + port + std::string(target.path);
        const auto body = co_await fetch_text(client, url);
        if (!body) continue;
        auto name = identify_probe_response(kind, *body);
        // A body that is not recognised counts like no body: YAMAHA is tried on port 80, then on
        // 50000, and the record carries the port that answered.
        if (!name) continue;
        co_return records::DiscoveredDevice{std::move(host), port, std::move(*name), std::move(kind)};
    }
    co_return std::nullopt;
}

asio::awaitable<std::vector<records::DiscoveredDevice>> probe_hosts(std::vector<std::string> hosts, std::string kind,
                                                                    tasks::StopFlag stop) {
    const auto executor = co_await asio::this_coro::executor;
    const auto client = std::make_shared<const DiscoveryHttpClient>(DiscoveryHttpClient{executor});

    std::vector<records::DiscoveredDevice> found;
    for (std::size_t start = 0; start < hosts.size(); start += kProbeBatchSize) {
        if (stop && stop->load()) break;
        // The last batch may be short: 30 hosts run as 0..11, 12..23 and 24..29.
        const std::size_t end = std::min(hosts.size(), start + kProbeBatchSize);
        tasks::JoinSet<Found> batch(executor, end - start);
        for (std::size_t i = start; i < end; ++i) batch.spawn(executor, probe_one(kind, hosts[i], client));
        while (batch.pending() > 0) {
            auto finished = co_await batch.next();
            // Leaves only the inner loop, so the next batch still starts and devices found so far
            // are kept.
            if (finished.failure) break;  // the batch's other results are given up
            if (finished.value) found.push_back(std::move(*finished.value));
        }
    }
    co_return found;
}

}  // namespace tolven::discovery
