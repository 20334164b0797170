#pragma once
// The browser's bookkeeping, apart from any socket: the record cache that responses fill, the browses
// and their queues, which services count as resolved, and which queries are due. The daemon feeds it
// packets and the clock; tests feed it messages.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discovery/mdns/dns_message.hpp"
#include "discovery/mdns/mdns_events.hpp"
#include "platform/net_interfaces.hpp"
#include "util/result.hpp"

namespace tolven::discovery::mdns {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::array<std::uint8_t, 4> kMdnsGroup = {224, 0, 0, 251};

// A response is taken only from port 5353. One sent to the group came over the local link whatever
// its source address (multicast to 224.0.0.251 is never routed), so it is taken from any sender; one
// sent to us alone, or to an address not known, only from a sender inside the subnet of one of our
// interfaces, as anything else was routed here or forged.
bool is_on_link(std::uint32_t source, std::span<const platform::Ipv4Interface> interfaces);
bool is_acceptable_sender(std::uint32_t source, std::uint16_t port, std::optional<std::uint32_t> destination,
                          std::span<const platform::Ipv4Interface> interfaces);

class BrowserEngine {
public:
    static constexpr std::size_t kMaxBrowses = 32;
    static constexpr std::size_t kMaxPointers = 1024;
    static constexpr std::size_t kMaxServices = 512;  // SRV and TXT entries, each
    static constexpr std::size_t kMaxHosts = 512;
    static constexpr std::size_t kMaxAddressesPerHost = 16;
    static constexpr std::size_t kMaxQueryPacket = 1400;
    static constexpr std::chrono::seconds kMaxTtl{4500};
    static constexpr std::chrono::seconds kFirstQueryInterval{1};
    static constexpr std::chrono::seconds kMaxQueryInterval{60};

    // Starts (or restarts) the browse of a type such as "_roku._tcp.local."; services already known
    // are queued at once.
    Result<std::shared_ptr<EventQueue>> start_browse(std::string_view service_type, Clock::time_point now);
    Status stop_browse(std::string_view service_type);

    // Takes the records of a response's answer and additional sections.
    void on_response(const dns::Message& message, Clock::time_point now);
    // Forgets records whose time to live has run out.
    void expire(Clock::time_point now);
    // The query packets due now: per browse its PTR question, then questions for what its found
    // services still lack. Browses query at once, then after 1 s, 2 s, 4 s... up to 60 s.
    std::vector<std::vector<std::uint8_t>> take_due_queries(Clock::time_point now);

    std::size_t pointer_count() const { return pointers_.size(); }
    std::size_t service_count() const { return srvs_.size(); }
    std::size_t host_count() const { return hosts_.size(); }

private:
    struct PointerEntry {
        dns::Name instance;
        Clock::time_point expiry;
    };
    struct SrvEntry {
        std::uint16_t port = 0;
        dns::Name target;
        Clock::time_point expiry;
    };
    struct TxtEntry {
        std::vector<TxtProperty> txt;
        Clock::time_point expiry;
    };
    struct HostAddress {
        std::array<std::uint8_t, 4> address;
        Clock::time_point expiry;
    };
    struct HostEntry {
        std::vector<HostAddress> addresses;
        Clock::time_point expiry;  // the latest of its addresses'
    };
    struct Browse {
        dns::Name type;
        std::shared_ptr<EventQueue> queue;
        std::set<std::string> found;
        std::map<std::string, ResolvedService> emitted;
        Clock::time_point next_query;
        Clock::duration interval = kFirstQueryInterval;
    };

    void take_record(const dns::ResourceRecord& record, Clock::time_point now, std::set<std::string>& flushed);
    void refresh(Browse& browse);
    std::optional<ResolvedService> resolve(const std::string& instance_key, const PointerEntry& pointer) const;

    // (type key, instance key)
    std::map<std::pair<std::string, std::string>, PointerEntry> pointers_;
    std::map<std::string, SrvEntry> srvs_;
    std::map<std::string, TxtEntry> txts_;
    std::map<std::string, HostEntry> hosts_;
    std::map<std::string, Browse> browses_;
};

}  // namespace tolven::discovery::mdns
