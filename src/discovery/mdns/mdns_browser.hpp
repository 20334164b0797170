#pragma once
// The mDNS service browser: one daemon with a thread of its own that listens on 224.0.0.251:5353 on
// every up, multicast, non-loopback IPv4 interface, asks for the browsed service types, keeps a bounded
// cache of what the link answers and queues events per browse.

#include <memory>
#include <string_view>

#include "discovery/mdns/mdns_events.hpp"
#include "util/result.hpp"

namespace tolven::discovery::mdns {

class MdnsDaemon {
public:
    // Opens the socket and starts the daemon's thread; the daemon runs until the process ends.
    static Result<MdnsDaemon> create();

    // Starts browsing one service type ("_roku._tcp.local."); a second browse of the same type ends
    // the first one's receiver.
    Result<EventReceiver> browse(std::string_view service_type);
    Status stop_browse(std::string_view service_type);

    struct Impl;

private:
    explicit MdnsDaemon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace tolven::discovery::mdns
