#include "discovery/merge.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "util/text.hpp"

namespace tolven::discovery {
namespace {

// Four decimal octets 0..255 without leading zeros, first octet most significant; otherwise 0.
std::uint32_t address_number(std::string_view ip) {
    const auto parts = text::split(ip, '.');
    if (parts.size() != 4) return 0;
    std::uint32_t out = 0;
    for (const auto part : parts) {
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return 0;
        std::uint32_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return 0;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (v > 255) return 0;
        out = (out << 8) | v;
    }
    return out;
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
