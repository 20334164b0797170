#pragma once
// The merge of one discovery: one record per (address, source), the first one seen winning, then
// ordered by numeric address and source.

#include <compare>
#include <vector>

#include "records/records.hpp"

namespace tolven::discovery {

// Address as a dotted-quad number (a text that is none counts as 0), then source byte by byte.
std::strong_ordering compare_discovered_devices(const records::DiscoveredDevice& a,
                                                const records::DiscoveredDevice& b);

std::vector<records::DiscoveredDevice> dedupe_and_sort_discovered(std::vector<records::DiscoveredDevice> found);

}  // namespace tolven::discovery
