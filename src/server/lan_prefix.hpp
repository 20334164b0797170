#pragma once

#include <optional>
#include <string>

namespace tolven::server {

// The first three octets of the local IPv4 address the system would use to reach the outside world
// ("192.168.1"), or none (no route, link-local, loopback, 0.0.0.0). Sends nothing; asks afresh each call.
std::optional<std::string> lan_subnet_prefix();

// The prefix of one address by the same rules (exposed for tests).
std::optional<std::string> lan_prefix_of(unsigned char a, unsigned char b, unsigned char c, unsigned char d);

}  // namespace tolven::server
