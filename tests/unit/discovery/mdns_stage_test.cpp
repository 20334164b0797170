#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "discovery/mdns/mdns_stage.hpp"

namespace mdns = tolven::discovery::mdns;
using tolven::discovery::collect_mdns_records;
using tolven::discovery::MdnsBrowsing;
using tolven::discovery::ValidatedDiscoveryRequest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The event carries the full name twice, on itself and on the service; only the last octet varies,
// so a test picks whether the address falls inside its range.
mdns::BrowseEvent resolved_roku(std::uint8_t last_octet) {
    mdns::BrowseEvent e;
    e.kind = mdns::EventKind::ServiceResolved;
    e.service.full_name = "Den._roku._tcp.local.";
    e.service.port = 8060;
    e.service.addresses = {{192, 168, 1, last_octet}};
    e.full_name = e.service.full_name;
    return e;
}

// A browser whose queues the test fills; it records what was browsed and stopped.
struct FakeBrowser {
    std::map<std::string, std::shared_ptr<mdns::EventQueue>> queues;
    std::vector<std::string> browsed, stopped;
    std::set<std::string> refused;

    // Both callbacks capture this, so the fake must outlive the collection. A type the test did
    // not fill gets an empty queue on first browse, and a refused one is logged as browsed but
    // yields no receiver.
    MdnsBrowsing browsing() {
        return {[this](std::string_view type) -> std::optional<mdns::EventReceiver> {
                    browsed.emplace_back(type);
                    if (refused.contains(std::string(type))) return std::nullopt;
                    auto& q = queues[std::string(type)];
                    if (!q) q = std::make_shared<mdns::EventQueue>();
                    return mdns::EventReceiver(q);
                },
                [this](std::string_view type) { stopped.emplace_back(type); }};
    }
};

}  // namespace

TEST(MdnsStage, CollectsResolvedEventsAndStopsEveryBrowse) {
    FakeBrowser fake;
    fake.queues["_roku._tcp.local."] = std::make_shared<mdns::EventQueue>();
    auto& roku = *fake.queues["_roku._tcp.local."];
    roku.push({mdns::EventKind::ServiceFound, "Den._roku._tcp.local.", {}});
    roku.push(resolved_roku(7));
    roku.push(resolved_roku(7));  // delivered twice: recorded twice
    roku.push(resolved_roku(200));
    fake.refused.insert("_airplay._tcp.local.");

    const ValidatedDiscoveryRequest input{"ALL", "192.168.1", 1, 100};
    const auto records = collect_mdns_records(input, fake.browsing(), 200ms);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (tolven::records::DiscoveredDevice{"192.168.1.7", "8060", "Den", "ROKU"}));
    EXPECT_EQ(records[1], records[0]);
    EXPECT_EQ(fake.browsed.size(), 8u);
    // The refused browse is left out of the stops.
    EXPECT_EQ(fake.stopped.size(), 7u);
    EXPECT_EQ(std::count(fake.stopped.begin(), fake.stopped.end(), "_airplay._tcp.local."), 0);
}

TEST(MdnsStage, WaitsItsWindowWhenNothingIsBrowsed) {
    FakeBrowser fake;
    const auto start = Clock::now();
    const auto records = collect_mdns_records({"DENON", "192.168.1", 1, 254}, fake.browsing(), 150ms);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(fake.browsed.empty());
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1000ms);
}

TEST(MdnsStage, TheWindowHoldsWhileEventsKeepArriving) {
    FakeBrowser fake;
    auto queue = std::make_shared<mdns::EventQueue>();
    fake.queues["_roku._tcp.local."] = queue;
    std::atomic<bool> stop{false};
    // Keeps the queue from ever running dry.
    std::thread flood([&] {
        while (!stop) {
            if (!queue->push(resolved_roku(7))) std::this_thread::yield();
        }
    });
    const auto start = Clock::now();
    // The flooding address lies outside the range, so the result stays small.
    const auto records = collect_mdns_records({"ROKU", "192.168.1", 8, 254}, fake.browsing(), 200ms);
    const auto took = Clock::now() - start;
    stop = true;
    flood.join();
    EXPECT_TRUE(records.empty());
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(fake.stopped, (std::vector<std::string>{"_roku._tcp.local."}));
}

TEST(MdnsStage, AnEventWakesTheStageAndANoticeBeforeTheWaitIsKept) {
    auto queue = std::make_shared<mdns::EventQueue>();
    auto signal = std::make_shared<mdns::EventSignal>();
    queue->notify_to(signal);

    // Pushed before the wait: the wait returns at once.
    queue->push(resolved_roku(7));
    auto start = Clock::now();
    signal->wait_until(Clock::now() + 5s);
    EXPECT_LT(Clock::now() - start, 1s);

    // Pushed while it waits: the wait returns long before its deadline.
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        queue->push(resolved_roku(8));
    });
    start = Clock::now();
    signal->wait_until(Clock::now() + 5s);
    const auto took = Clock::now() - start;
    later.join();
    EXPECT_LT(took, 1s);

    // No new event: the wait lasts to its deadline.
    start = Clock::now();
    signal->wait_until(Clock::now() + 50ms);
    EXPECT_GE(Clock::now() - start, 50ms);
}
