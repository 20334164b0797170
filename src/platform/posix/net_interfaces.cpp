/*
 * Walks the system's address list once and copies out each IPv4 address whose interface passes the
 * flag checks, so an interface with two addresses gives two entries.
 */
#include "platform/net_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace tolven::platform {

Result<std::vector<Ipv4Interface>> list_multicast_ipv4_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(std::string("getifaddrs: ") + std::strerror(errno));
    std::vector<Ipv4Interface> out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must precede the
        // family check.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        Ipv4Interface entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.index = ::if_nametoindex(entry.name.c_str());
        entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
            entry.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
        } else {
            // Without an IPv4 mask the entry counts as a single host (/32).
            entry.netmask = 0xFFFFFFFFu;
        }
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace tolven::platform
