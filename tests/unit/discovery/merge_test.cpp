/*
 * Checks how discovered devices are merged and ordered. Records with the same address and source
 * collapse into the first one given, and the survivors are sorted by the numeric value of the
 * address, then by source. The comparison tests pin the same ordering directly, without going
 * through the merge.
 */
#include "discovery/merge.hpp"

#include <gtest/gtest.h>

namespace {

using tolven::discovery::compare_discovered_devices;
using tolven::discovery::dedupe_and_sort_discovered;
using tolven::records::DiscoveredDevice;

DiscoveredDevice d(const char* ip, const char* port, const char* name, const char* source) {
    return DiscoveredDevice{ip, port, name, source};
}

TEST(Merge, FirstRecordOfAKeyWins) {
    // mDNS first, then SSDP, then the probe jobs: the mDNS record's port and name are kept.
    auto out = dedupe_and_sort_discovered({d("192.168.1.5", "9000", "Den", "ROKU"),
                                           d("192.168.1.5", "8060", "Roku Ultra", "ROKU"),
                                           d("192.168.1.5", "8060", "Other", "ROKU")});
    // The assertion ends the test on a wrong size, so the index below cannot run past an empty
    // result.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], d("192.168.1.5", "9000", "Den", "ROKU"));
}

TEST(Merge, SortsByNumericAddressThenSource) {
    auto out = dedupe_and_sort_discovered({
        d("192.168.1.10", "8060", "b", "ROKU"),
        d("192.168.1.9", "8060", "a", "ROKU"),
        d("192.168.1.9", "5555", "x", "ANDROID-TV"),
        d("192.168.1.9", "5555", "y", "ADB-DEVICE"),
        d("10.0.0.1", "80", "z", "DENON"),
        d("192.168.1.9", "80", "p", "ADB"),
    });
    std::vector<std::pair<std::string, std::string>> keys;
    for (auto& r : out) keys.emplace_back(r.ip, r.source);
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{{"10.0.0.1", "DENON"},
                                                                      {"192.168.1.9", "ADB"},
                                                                      {"192.168.1.9", "ADB-DEVICE"},
                                                                      {"192.168.1.9", "ANDROID-TV"},
                                                                      {"192.168.1.9", "ROKU"},
                                                                      {"192.168.1.10", "ROKU"}}));
}

TEST(Merge, UnparsableAddressesCountAsZeroAndKeepKeyOrder) {
    // Texts that are no dotted quad all rank as 0, before every real address, among themselves in
    // byte order of the address text.
    auto out = dedupe_and_sort_discovered({
        d("1.2.3.4", "1", "n", "ROKU"),
        d("192.168.001.5", "1", "n", "ROKU"),
        d("0.0.0.0", "1", "n", "ROKU"),
        d("abc", "1", "n", "ROKU"),
        d("192.168.+1.5", "1", "n", "ROKU"),
    });
    std::vector<std::string> ips;
    for (auto& r : out) ips.push_back(r.ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"0.0.0.0", "192.168.+1.5", "192.168.001.5", "abc", "1.2.3.4"}));
}

TEST(Merge, SameAddressDifferentSourcesAreKept) {
    auto out = dedupe_and_sort_discovered({d("10.0.0.2", "1", "a", "YAMAHA"), d("10.0.0.2", "2", "b", "BLUE-OS")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].source, "BLUE-OS");
    EXPECT_EQ(out[1].source, "YAMAHA");
}

TEST(Merge, EmptyStaysEmpty) { EXPECT_TRUE(dedupe_and_sort_discovered({}).empty()); }

TEST(Compare, Orders) {
    EXPECT_TRUE(std::is_lt(compare_discovered_devices(d("192.168.1.9", "", "", "Z"), d("192.168.1.10", "", "", "A"))));
    // A source that is a prefix of another sorts first.
    EXPECT_TRUE(std::is_lt(compare_discovered_devices(d("1.1.1.1", "", "", "ROKU"), d("1.1.1.1", "", "", "ROKUX"))));
    // Port and name take no part in the comparison, which is why records differing only there
    // count as duplicates.
    EXPECT_TRUE(std::is_eq(compare_discovered_devices(d("1.1.1.1", "1", "a", "ROKU"), d("1.1.1.1", "2", "b", "ROKU"))));
    // The two addresses differ only in the lowest bit at the top of the 32-bit range.
    EXPECT_TRUE(std::is_gt(compare_discovered_devices(d("255.255.255.255", "", "", ""), d("255.255.255.254", "", "", ""))));
    // Byte order, not signed char order.
    EXPECT_TRUE(std::is_lt(compare_discovered_devices(d("1.1.1.1", "", "", "A"), d("1.1.1.1", "", "", "\xc3\xa9"))));
}

}  // namespace
