#include "discovery/request.hpp"

#include <gtest/gtest.h>

#include "discovery/sources.hpp"

namespace {

using tolven::discovery::list_probe_hosts;
using tolven::discovery::validate_discovery_request;

// One row of the table. A null message marks a request that must be accepted, and the want fields
// are then compared; otherwise they are placeholders and only the refusal is checked.
struct Case {
    const char* source;
    const char* prefix;
    std::uint16_t from;
    std::uint16_t to;
    // Either the accepted form or the refusal message.
    const char* want_source;
    const char* want_prefix;
    std::uint16_t want_from;
    std::uint16_t want_to;
    const char* message;
};

// These texts are compared in full with the error returned, so a changed wording in the validator
// must be changed here too.
constexpr const char* kPrefix = "Subnet prefix must contain three IPv4 octets";
constexpr const char* kRange = "Discovery start must not exceed discovery end";
constexpr const char* kSource = "Unsupported discovery source";

// Outer whitespace, including Unicode spaces, and trailing dots are dropped, while a leading dot
// or an inner space is refused. Range ends are clamped to 1..254 before they are compared:
// 300..260 becomes 254..254 and passes, while 10..0 becomes 10..1 and fails. The prefix is checked
// first, then the range, then the source, so a row with several faults expects the earliest
// message.
const Case kCases[] = {
    {"ALL", "192.168.1", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {" roku ", "192.168.1", 1, 254, "ROKU", "192.168.1", 1, 254, nullptr},
    {"\u00a0Adb-Device\t", "10.0.0", 5, 9, "ADB-DEVICE", "10.0.0", 5, 9, nullptr},
    {"ALL", "192.168.1.", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {"ALL", "192.168.1...", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {"ALL", "  192.168.1  ", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {"ALL", "\u2003192.168.1.\u3000", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    // Typed with zeros or a sign: probed and reported in plain decimal.
    {"ALL", "192.168.001", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {"ALL", "192.168.+1", 1, 254, "ALL", "192.168.1", 1, 254, nullptr},
    {"ALL", "192.168.010", 1, 254, "ALL", "192.168.10", 1, 254, nullptr},
    {"ALL", "000.0000.00255", 1, 254, "ALL", "0.0.255", 1, 254, nullptr},
    {"ALL", "8.8.8", 1, 254, "ALL", "8.8.8", 1, 254, nullptr},  // not checked against private ranges
    {"ALL", "192.168.1", 0, 0, "ALL", "192.168.1", 1, 1, nullptr},
    {"ALL", "192.168.1", 300, 1000, "ALL", "192.168.1", 254, 254, nullptr},
    {"ALL", "192.168.1", 300, 260, "ALL", "192.168.1", 254, 254, nullptr},
    {"ALL", "192.168.1", 65535, 65535, "ALL", "192.168.1", 254, 254, nullptr},
    {"ALL", "192.168.1", 10, 0, nullptr, nullptr, 0, 0, kRange},
    {"ALL", "192.168.1", 200, 100, nullptr, nullptr, 0, 0, kRange},
    {"ALL", "192.168.1.0", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.256", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.-1", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192..168", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "...", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.+", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.++1", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.1a", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168. 1", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", ".192.168.1", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.99999999999999999999", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"ALL", "192.168.\xd9\xa1", 1, 254, nullptr, nullptr, 0, 0, kPrefix},  // Arabic-Indic digit one
    {"FIRE-OS", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"LG-WEBOS", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"SAMSUNG-TV", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"ROKU2", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"ro ku", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    {"\xc5\x99oku", "192.168.1", 1, 254, nullptr, nullptr, 0, 0, kSource},
    // The first failing check gives the message.
    {"NOPE", "192.168", 1, 254, nullptr, nullptr, 0, 0, kPrefix},
    {"NOPE", "192.168.1", 10, 1, nullptr, nullptr, 0, 0, kRange},
    {"NOPE", "1.2.3.4", 10, 1, nullptr, nullptr, 0, 0, kPrefix},
};

TEST(ValidateDiscoveryRequest, Table) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " | " + c.prefix + " | " + std::to_string(c.from) + ".." +
                     std::to_string(c.to));
        auto r = validate_discovery_request(c.source, c.prefix, c.from, c.to);
        if (c.message) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.message);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->source, c.want_source);
            EXPECT_EQ(r->subnetPrefix, c.want_prefix);
            EXPECT_EQ(r->from, c.want_from);
            EXPECT_EQ(r->to, c.want_to);
        }
    }
}

// Each listed code must pass and come back unchanged, which keeps the list and the validator in
// step. It also means the codes must already be stored in their normalised, upper-case form.
TEST(ValidateDiscoveryRequest, EveryRequestSourceIsAccepted) {
    for (auto code : tolven::discovery::REQUEST_SOURCES) {
        auto r = validate_discovery_request(code, "10.1.2", 1, 2);
        ASSERT_TRUE(r.ok()) << code;
        EXPECT_EQ(r->source, code);
    }
}

// Both ends are included, so with a start of 1 host n sits at index n - 1, as all[8] shows with
// .9. A start above the end gives an empty list, not an error.
TEST(ListProbeHosts, Range) {
    EXPECT_EQ(list_probe_hosts("192.168.1", 1, 1), std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(list_probe_hosts("10.0.0", 253, 254), (std::vector<std::string>{"10.0.0.253", "10.0.0.254"}));
    EXPECT_TRUE(list_probe_hosts("10.0.0", 5, 4).empty());
    const auto all = list_probe_hosts("10.0.0", 1, 254);
    ASSERT_EQ(all.size(), 254u);
    EXPECT_EQ(all.front(), "10.0.0.1");
    EXPECT_EQ(all[8], "10.0.0.9");
    EXPECT_EQ(all.back(), "10.0.0.254");
}

// Being a TV source is separate from being requestable: FIRE-OS counts as one here, yet the
// validator's table refuses it as a request source. Codes are matched exactly, so lower-case
// "roku" is not recognised.
TEST(Sources, TvSourcesAndAcceptance) {
    using tolven::discovery::is_tv_source;
    for (auto code : {"ROKU", "FIRE-OS", "LG-WEBOS", "ANDROID-TV", "ADB-DEVICE", "SAMSUNG-TV"})
        EXPECT_TRUE(is_tv_source(code)) << code;
    for (auto code : {"YAMAHA", "DENON", "APPLE-TV", "ALL", "roku", ""}) EXPECT_FALSE(is_tv_source(code)) << code;
    // ALL accepts a different code, while a specific source accepts its own and turns down
    // another.
    EXPECT_TRUE(tolven::discovery::source_accepts("ALL", "ZIDOO"));
    EXPECT_TRUE(tolven::discovery::source_accepts("ZIDOO", "ZIDOO"));
    EXPECT_FALSE(tolven::discovery::source_accepts("ROKU", "ZIDOO"));
}

// The prefix must equal the address's first three octets as printed, so "192.168.001" does not
// match 192.168.1.7. The validator rewrites such a prefix to "192.168.1" beforehand. Both range
// ends are inclusive, as the 7..7 row shows.
TEST(DiscoveryRange, AddressAgainstThePrefixTextAndTheRange) {
    const struct {
        const char* address;
        const char* prefix;
        std::uint16_t from, to;
        bool in_range;
    } cases[] = {
        {"192.168.1.7", "192.168.1", 1, 254, true},
        {"192.168.1.7", "192.168.1", 7, 7, true},
        {"192.168.1.7", "192.168.1", 8, 254, false},
        {"192.168.1.7", "192.168.1", 1, 6, false},
        {"192.168.2.7", "192.168.1", 1, 254, false},
        {"192.168.1.7", "192.168.001", 1, 254, false},  // compared as plain decimal text
        {"192.168.1.255", "192.168.1", 1, 254, false},
        {"10.0.0.1", "10.0.0", 1, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolven::discovery::is_in_discovery_range(
                      boost::asio::ip::make_address_v4(c.address),
                      tolven::discovery::ValidatedDiscoveryRequest{"ALL", c.prefix, c.from, c.to}),
                  c.in_range)
            << c.address << " in " << c.prefix;
}

}  // namespace
