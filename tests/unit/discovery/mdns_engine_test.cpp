#include <gtest/gtest.h>

#include <optional>

#include "discovery/mdns/mdns_engine.hpp"
#include "mdns_test_packets.hpp"

namespace dns = tolven::discovery::dns;
namespace mdns = tolven::discovery::mdns;
using tolven::discovery::testing::FakeService;
using tolven::discovery::testing::PacketBuilder;
using tolven::discovery::testing::service_response;
using namespace std::chrono_literals;

namespace {

dns::Message parse(const std::vector<std::uint8_t>& bytes) {
    auto m = dns::parse_message(bytes);
    EXPECT_TRUE(m.ok());
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed parse is recorded
    // and an empty message lets the test run on.
    return m.ok() ? *m : dns::Message{};
}

// Empties the queue, so a later check sees just the events that arrived after this call.
std::vector<mdns::BrowseEvent> drain(mdns::EventQueue& q) {
    std::vector<mdns::BrowseEvent> out;
    while (auto e = q.try_take()) out.push_back(std::move(*e));
    return out;
}

// Takes every waiting event and then discards those of other kinds. A test that also needs found
// or removed events must call drain instead, since they are gone afterwards.
std::vector<mdns::BrowseEvent> resolved(mdns::EventQueue& q) {
    auto all = drain(q);
    std::erase_if(all, [](const auto& e) { return e.kind != mdns::EventKind::ServiceResolved; });
    return all;
}

// The address is a number in host order: 0x0A000007 is 10.0.0.7. Tests change single fields of
// this copy to stage a move, a goodbye or a flood.
FakeService roku() {
    return {"Den", {"_roku", "_tcp", "local"}, "roku-1", 8060, {"fn=Kitchen"}, {0x0A000007}};
}

}  // namespace

TEST(MdnsEngine, ResolvesOnceSrvTxtAndAddressAreKnown) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    auto queue = engine.start_browse("_roku._tcp.local.", t0);
    ASSERT_TRUE(queue.ok());

    // PTR alone: found, not resolved.
    PacketBuilder ptr;
    // One answer of type 12 (PTR) with a TTL of 120. Its target is the label "Den" followed by a
    // compression pointer to offset 12, the first byte after the header, where _roku._tcp.local
    // begins; together they read Den._roku._tcp.local.
    ptr.header(0, 1, 0, 0).name({"_roku", "_tcp", "local"}).record(12, 120, 1).name({"Den"}, 12).end_data();
    engine.on_response(parse(ptr.bytes), t0);
    auto events = drain(**queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, mdns::EventKind::ServiceFound);
    EXPECT_EQ(events[0].full_name, "Den._roku._tcp.local.");

    engine.on_response(parse(service_response(roku())), t0);
    auto done = resolved(**queue);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].service.full_name, "Den._roku._tcp.local.");
    EXPECT_EQ(done[0].service.port, 8060);
    EXPECT_EQ(done[0].service.addresses, (std::vector<std::array<std::uint8_t, 4>>{{10, 0, 0, 7}}));
    // The TXT key was sent as "fn", so this also shows that lookup ignores case.
    EXPECT_EQ(mdns::txt_property(done[0].service, "FN"), "Kitchen");

    // The same answer again changes nothing; a new address resolves again.
    engine.on_response(parse(service_response(roku())), t0 + 1s);
    EXPECT_TRUE(resolved(**queue).empty());
    auto moved = roku();
    moved.addresses = {0x0A000008};
    engine.on_response(parse(service_response(moved)), t0 + 2s);
    done = resolved(**queue);
    ASSERT_EQ(done.size(), 1u);
    // The A records carry the cache-flush bit: the new set replaces the old one.
    EXPECT_EQ(done[0].service.addresses, (std::vector<std::array<std::uint8_t, 4>>{{10, 0, 0, 8}}));
}

TEST(MdnsEngine, KnownServicesAreQueuedWhenABrowseStarts) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    // The response arrives before any browse exists. The engine must cache it all the same, or the
    // browse started later would have nothing to report.
    engine.on_response(parse(service_response(roku())), t0);
    auto other = engine.start_browse("_bluos._tcp.local.", t0);
    // The type is written in another case than in the response, and must still find the cached
    // service. The _bluos browse must get nothing from it.
    auto queue = engine.start_browse("_ROKU._tcp.local.", t0);
    EXPECT_EQ(resolved(**queue).size(), 1u);
    EXPECT_TRUE(drain(**other).empty());
}

TEST(MdnsEngine, GoodbyeAndExpiryRemove) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    auto queue = engine.start_browse("_roku._tcp.local.", t0);
    engine.on_response(parse(service_response(roku())), t0);
    drain(**queue);
    auto bye = roku();
    // A TTL of zero announces that the records are leaving. The whole service goes with a single
    // removed event, and its pointer and host entries are dropped at once.
    bye.ttl = 0;
    engine.on_response(parse(service_response(bye)), t0 + 1s);
    auto events = drain(**queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, mdns::EventKind::ServiceRemoved);
    EXPECT_EQ(engine.pointer_count(), 0u);
    EXPECT_EQ(engine.host_count(), 0u);

    engine.on_response(parse(service_response(roku())), t0 + 2s);  // TTL 120 s
    drain(**queue);
    // The records arrived at t0 + 2 s with 120 s to live, so they run out at t0 + 122 s: 100 is
    // still too early and 123 is just past it.
    engine.expire(t0 + 100s);
    EXPECT_EQ(engine.pointer_count(), 1u);
    engine.expire(t0 + 123s);
    EXPECT_EQ(engine.pointer_count(), 0u);
    EXPECT_EQ(engine.service_count(), 0u);
    EXPECT_EQ(drain(**queue).back().kind, mdns::EventKind::ServiceRemoved);
}

TEST(MdnsEngine, CachesStayBounded) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    // Each round has its own instance, host and TTL, so no response merely refreshes an earlier
    // one. The exact counts below show that 1500 services fill each cache to its limit and no
    // further.
    for (int i = 0; i < 1500; ++i) {
        auto s = roku();
        s.instance = "tv-" + std::to_string(i);
        s.host = "h-" + std::to_string(i);
        s.ttl = static_cast<std::uint32_t>(100 + i);
        engine.on_response(parse(service_response(s)), t0);
    }
    EXPECT_EQ(engine.pointer_count(), mdns::BrowserEngine::kMaxPointers);
    EXPECT_EQ(engine.service_count(), mdns::BrowserEngine::kMaxServices);
    EXPECT_EQ(engine.host_count(), mdns::BrowserEngine::kMaxHosts);

    // One host flooded with addresses keeps a bounded set.
    PacketBuilder p;
    p.header(0, 40, 0, 0);
    for (std::uint32_t i = 0; i < 40; ++i) p.name({"flood", "local"}).record(1, 120, 1).u32(0x0A000100 + i).end_data();
    auto queue = engine.start_browse("_roku._tcp.local.", t0);
    engine.on_response(parse(p.bytes), t0);
    EXPECT_LE(engine.host_count(), mdns::BrowserEngine::kMaxHosts);
}

TEST(MdnsEngine, QueriesAtOnceThenBackingOff) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    auto queue = engine.start_browse("_roku._tcp.local.", t0);
    // Taking queries advances the schedule, so the calls below must go forward in time. Packets
    // fall due at 0, 1, 3 and 7 seconds, which means the gap doubles from 1 to 2 to 4 seconds; the
    // checks in between find none.
    auto at = [&](std::chrono::milliseconds d) { return engine.take_due_queries(t0 + d).size(); };
    EXPECT_EQ(at(0ms), 1u);
    EXPECT_EQ(at(500ms), 0u);
    EXPECT_EQ(at(1000ms), 1u);
    EXPECT_EQ(at(2500ms), 0u);
    EXPECT_EQ(at(3000ms), 1u);
    EXPECT_EQ(at(6000ms), 0u);
    EXPECT_EQ(at(7000ms), 1u);

    // A found service without SRV, TXT asks for them too.
    mdns::BrowserEngine fresh;
    auto q2 = fresh.start_browse("_roku._tcp.local.", t0);
    PacketBuilder ptr;
    ptr.header(0, 1, 0, 0).name({"_roku", "_tcp", "local"}).record(12, 120, 1).name({"Den"}, 12).end_data();
    fresh.on_response(parse(ptr.bytes), t0);
    auto packets = fresh.take_due_queries(t0);
    ASSERT_EQ(packets.size(), 1u);
    auto query = dns::parse_message(packets[0]);
    ASSERT_TRUE(query.ok());
    // Bytes 4 and 5 of a DNS header hold the question count, high byte first. All three questions
    // travel in one packet.
    EXPECT_EQ((packets[0][4] << 8) | packets[0][5], 3);  // PTR, SRV, TXT

    // Stopping ends the receiver's queue and silences the schedule, even ten seconds on. A second
    // stop fails because the browse no longer exists.
    EXPECT_TRUE(fresh.stop_browse("_roku._tcp.local.").ok());
    EXPECT_TRUE((*q2)->ended());
    EXPECT_TRUE(fresh.take_due_queries(t0 + 10s).empty());
    EXPECT_FALSE(fresh.stop_browse("_roku._tcp.local.").ok());
}

TEST(MdnsEngine, ARestartedBrowseEndsTheFirstReceiver) {
    mdns::BrowserEngine engine;
    const auto t0 = mdns::Clock::now();
    // A type has one live browse at a time: the second start replaces the first, whose receiver
    // sees its queue end rather than waiting for events that won't come. An empty type is refused.
    auto first = engine.start_browse("_roku._tcp.local.", t0);
    auto second = engine.start_browse("_roku._tcp.local.", t0);
    EXPECT_TRUE((*first)->ended());
    EXPECT_FALSE((*second)->ended());
    EXPECT_FALSE(engine.start_browse("", t0).ok());
}

TEST(MdnsLink, SenderMustBeOnLinkAndFromPort5353) {
    const std::vector<tolven::platform::Ipv4Interface> interfaces{{"eth0", 2, 0xC0A80105, 0xFFFFFF00},
                                                                  {"wlan0", 3, 0x0A000002, 0xFFFF0000}};
    constexpr std::uint32_t kGroup = 0xE00000FB;       // 224.0.0.251
    constexpr std::uint32_t kOwn = 0xC0A80105;         // 192.168.1.5, ours
    constexpr std::uint32_t kOtherGroup = 0xEFFFFFFA;  // 239.255.255.250
    struct Case {
        std::uint32_t source;
        std::uint16_t port;
        std::optional<std::uint32_t> destination;
        bool accepted;
    };
    const Case cases[] = {
        {0xC0A80107, 5353, kOwn, true},   // 192.168.1.7
        {0xC0A80207, 5353, kOwn, false},  // 192.168.2.7: another subnet
        {0x0A00FF01, 5353, kOwn, true},   // 10.0.255.1 inside the /16
        {0x0A010001, 5353, kOwn, false},
        {0xC0A80107, 5354, kOwn, false},  // not from the mDNS port
        {0x08080808, 5353, kOwn, false},
        // Sent to the group: on the link whatever the source, but still only from the mDNS port.
        {0xC0A80207, 5353, kGroup, true},
        {0x08080808, 5353, kGroup, true},
        {0xC0A80207, 5354, kGroup, false},
        {0xC0A80207, 5353, kOtherGroup, false},
        // Where the system did not tell the destination, the unicast rule holds.
        {0xC0A80107, 5353, std::nullopt, true},
        {0xC0A80207, 5353, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mdns::is_acceptable_sender(c.source, c.port, c.destination, interfaces), c.accepted)
            << std::hex << c.source << " to " << c.destination.value_or(0);
    }
    EXPECT_FALSE(mdns::is_acceptable_sender(0xC0A80107, 5353, kOwn, {}));
    EXPECT_TRUE(mdns::is_acceptable_sender(0xC0A80107, 5353, kGroup, {}));
}

TEST(MdnsTxt, PropertiesAndTheirReading) {
    mdns::ResolvedService s;
    s.txt = mdns::parse_txt_properties({"", "=x", "Model=CCU3", "model=second", "flag", "empty=", "bad=\xFF",
                                        "MF=KinCony"});
    // Eight strings go in; the empty one and "=x", which has no key, are dropped. Both spellings
    // of model stay in the list, so the duplicate is settled at lookup. A flag, an empty value and
    // invalid UTF-8 all read as empty text, while a missing key gives nullopt.
    EXPECT_EQ(s.txt.size(), 6u);
    EXPECT_EQ(mdns::txt_property(s, "model"), "CCU3");  // the first one wins
    EXPECT_EQ(mdns::txt_property(s, "FLAG"), "");
    EXPECT_EQ(mdns::txt_property(s, "empty"), "");
    EXPECT_EQ(mdns::txt_property(s, "bad"), "");
    EXPECT_EQ(mdns::txt_property(s, "mf"), "KinCony");
    EXPECT_EQ(mdns::txt_property(s, "fn"), std::nullopt);
}

TEST(MdnsQueue, BoundedAndEndable) {
    mdns::EventQueue q;
    // A full queue refuses the new event and reports false instead of growing or blocking.
    for (std::size_t i = 0; i < mdns::EventQueue::kCapacity; ++i) EXPECT_TRUE(q.push({}));
    EXPECT_FALSE(q.push({}));
    EXPECT_TRUE(q.try_take().has_value());
    // One slot is free and events are still waiting at this point, so the two refusals below come
    // from the end itself: it hides what is queued and closes the queue to pushes.
    q.end();
    EXPECT_FALSE(q.try_take().has_value());
    EXPECT_FALSE(q.push({}));
    // A receiver without a queue behaves like one with no events.
    mdns::EventReceiver none(nullptr);
    EXPECT_FALSE(none.try_next().has_value());
}
