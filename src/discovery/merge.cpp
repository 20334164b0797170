#include "discovery/merge.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "util/ipv4.hpp"

namespace tolven::discovery {
namespace {

// The dotted-quad address as a number, first octet most significant; 0 for a text that is none.
std::uint32_t address_number(std::string_view ip) {
    const auto address = util::parse_dotted_ipv4(ip);
    return address ? address->to_uint() : 0;
}

}  // namespace

std::strong_ordering compare_discovered_devices(const records::DiscoveredDevice& a,
                                                const records::DiscoveredDevice& b) {
    if (auto c = address_number(a.ip) <=> address_number(b.ip); c != 0) return c;
    const int c = a.source.compare(b.source);  // byte order: char_traits compares as unsigned char
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::vector<records::DiscoveredDevice> dedupe_and_sort_discovered(std::vector<records::DiscoveredDevice> found) {
    // Keyed by (ip, source): the first record of a key stays, and the map gives the byte order of keys.
    std::map<std::pair<std::string, std::string>, records::DiscoveredDevice> kept;
    for (auto& device : found) {
        auto key = std::make_pair(device.ip, device.source);
        kept.try_emplace(std::move(key), std::move(device));
    }
    std::vector<records::DiscoveredDevice> out;
    out.reserve(kept.size());
    for (auto& [key, device] : kept) out.push_back(std::move(device));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return compare_discovered_devices(a, b) < 0;
    });
    return out;
}

}  // namespace tolven::discovery
