#pragma once
// The machine's IPv4 interfaces that can carry link-local multicast: up, multicast-capable, not
// loopback. One entry per IPv4 address.

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolven::platform {

struct Ipv4Interface {
    std::string name;
    unsigned index = 0;          // the system's interface index
    std::uint32_t address = 0;   // host byte order, first octet most significant
    std::uint32_t netmask = 0;   // host byte order

    bool operator==(const Ipv4Interface&) const = default;
};

Result<std::vector<Ipv4Interface>> list_multicast_ipv4_interfaces();

}  // namespace tolven::platform
