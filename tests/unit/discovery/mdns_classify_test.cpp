#include <gtest/gtest.h>

#include "discovery/mdns/mdns_classify.hpp"

namespace mdns = tolven::discovery::mdns;
using tolven::discovery::ValidatedDiscoveryRequest;
using tolven::records::DiscoveredDevice;

namespace {

mdns::ResolvedService service(std::string full_name, std::vector<std::string> txt,
                              std::vector<std::array<std::uint8_t, 4>> addresses = {{192, 168, 1, 20}},
                              std::uint16_t port = 80) {
    mdns::ResolvedService s;
    s.full_name = std::move(full_name);
    s.txt = mdns::parse_txt_properties(txt);
    s.addresses = std::move(addresses);
    s.port = port;
    return s;
}

ValidatedDiscoveryRequest input(std::string source, std::string prefix = "192.168.1", std::uint16_t from = 1,
                     std::uint16_t to = 254) {
    return {std::move(source), std::move(prefix), from, to};
}

}  // namespace

// Source codes are matched with their exact case, so "roku" selects nothing. IR-EXTENDER and
// HOMEMATIC-IP share the HTTP type, which is why the type alone can't tell them apart later. DENON
// has no service type here, and an empty list is its valid answer.
TEST(MdnsClassify, SelectsServiceTypesBySource) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(tolven::discovery::select_service_types("ALL").size(), 8u);
    EXPECT_EQ(tolven::discovery::select_service_types("APPLE-TV"),
              (V{"_mediaremotetv._tcp.local.", "_airplay._tcp.local."}));
    EXPECT_EQ(tolven::discovery::select_service_types("IR-EXTENDER"), (V{"_http._tcp.local."}));
    EXPECT_EQ(tolven::discovery::select_service_types("HOMEMATIC-IP"), (V{"_http._tcp.local."}));
    EXPECT_EQ(tolven::discovery::select_service_types("ROKU"), (V{"_roku._tcp.local."}));
    EXPECT_TRUE(tolven::discovery::select_service_types("DENON").empty());
    EXPECT_TRUE(tolven::discovery::select_service_types("roku").empty());
}

TEST(MdnsClassify, SourceCodes) {
    struct Case {
        const char* type;
        const char* full_name;
        std::vector<std::string> txt;
        std::optional<std::string_view> source;
    };
    // A model, when present, can overrule the name: "HomeMatic Central" is accepted without TXT
    // but refused with model "Access Point". An access point in the name refuses even model ccu3.
    // Instance names match from their start, so "OpenCCU" passes and "My openccu" does not. The
    // model c\xC3\xA9cu3 loses its two non-ASCII bytes and becomes ccu3; its literal is split
    // because the following c would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"_roku._tcp.local.", "Den._roku._tcp.local.", {}, "ROKU"},
        {"_bluos._tcp.local.", "x._bluos._tcp.local.", {}, "BLUE-OS"},
        {"_musiccast._tcp.local.", "x._musiccast._tcp.local.", {}, "YAMAHA"},
        {"_mediaremotetv._tcp.local.", "x._mediaremotetv._tcp.local.", {}, "APPLE-TV"},
        {"_androidtvremote2._tcp.local.", "x._androidtvremote2._tcp.local.", {}, "ANDROID-TV"},
        {"_trinnovtelnet._tcp.local.", "x._trinnovtelnet._tcp.local.", {}, "TRINNOV"},
        // KinCony KC868-AG in any case; both texts must match in full.
        {"_http._tcp.local.", "ir._http._tcp.local.", {"mf=KinCony", "model=KC868-AG"}, "IR-EXTENDER"},
        {"_http._tcp.local.", "ir._http._tcp.local.", {"mf=kincony", "model=kc868-ag"}, "IR-EXTENDER"},
        {"_http._tcp.local.", "ir._http._tcp.local.", {"mf=KinCony ", "model=KC868-AG"}, std::nullopt},
        {"_http._tcp.local.", "ir._http._tcp.local.", {"model=KC868-AG"}, std::nullopt},
        // HomeMatic.
        {"_http._tcp.local.", "box._http._tcp.local.", {"model=CCU3"}, "HOMEMATIC-IP"},
        {"_http._tcp.local.", "box._http._tcp.local.", {"model=Raspberry-Matic"}, "HOMEMATIC-IP"},
        {"_http._tcp.local.", "HomeMatic Central._http._tcp.local.", {"model=Access Point"}, std::nullopt},
        {"_http._tcp.local.", "box._http._tcp.local.", {"model=HCU1 ccu3"}, std::nullopt},
        {"_http._tcp.local.", "Main access point._http._tcp.local.", {"model=ccu3"}, std::nullopt},
        {"_http._tcp.local.", "HOMEMATIC CENTRAL x._http._tcp.local.", {}, "HOMEMATIC-IP"},
        {"_http._tcp.local.", "raspberrymatic-1._http._tcp.local.", {}, "HOMEMATIC-IP"},
        {"_http._tcp.local.", "OpenCCU._http._tcp.local.", {}, "HOMEMATIC-IP"},
        {"_http._tcp.local.", "My openccu._http._tcp.local.", {}, std::nullopt},
        {"_http._tcp.local.", "printer._http._tcp.local.", {"model=LaserJet"}, std::nullopt},
        // Non-ASCII letters leave the compact model, and what is left may match.
        {"_http._tcp.local.", "box._http._tcp.local.", {"model=c\xC3\xA9" "cu3"}, "HOMEMATIC-IP"},
        // AirPlay: only Apple TV models.
        {"_airplay._tcp.local.", "x._airplay._tcp.local.", {"model=AppleTV6,2"}, "APPLE-TV"},
        {"_airplay._tcp.local.", "x._airplay._tcp.local.", {"model=appletv"}, "APPLE-TV"},
        {"_airplay._tcp.local.", "x._airplay._tcp.local.", {"model=AppleT"}, std::nullopt},
        {"_airplay._tcp.local.", "x._airplay._tcp.local.", {"model=MacBookPro18,1"}, std::nullopt},
        {"_airplay._tcp.local.", "x._airplay._tcp.local.", {}, std::nullopt},
        {"_unknown._tcp.local.", "x._unknown._tcp.local.", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Several rows share a service type, so the failure text adds the full name to show which
        // row broke.
        EXPECT_EQ(tolven::discovery::classify_mdns_service(c.type, service(c.full_name, c.txt)), c.source)
            << c.type << " " << c.full_name;
    }
}

TEST(MdnsClassify, Names) {
    struct Case {
        const char* full_name;
        std::vector<std::string> txt;
        const char* name;
    };
    // A usable fn property wins and keeps its spaces; an empty one or one that is not valid UTF-8
    // falls back to the instance name. The type suffix is removed repeatedly, so a doubled suffix
    // still gives "Den", and so are trailing dots. The suffix comparison respects case:
    // "Den._ROKU._tcp.local." loses just its last dot.
    const Case cases[] = {
        {"Den._roku._tcp.local.", {"fn=Kitchen"}, "Kitchen"},
        {"Den._roku._tcp.local.", {"fn= Kitchen "}, " Kitchen "},
        {"Living Room._roku._tcp.local.", {"fn="}, "Living Room"},
        {"Den._roku._tcp.local._roku._tcp.local.", {}, "Den"},
        {"Den.._roku._tcp.local.", {}, "Den"},
        {"Den._ROKU._tcp.local.", {}, "Den._ROKU._tcp.local"},
        {"Den._roku._tcp.local.", {"fn=\xFF"}, "Den"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolven::discovery::mdns_device_name("_roku._tcp.local.", service(c.full_name, c.txt)), c.name)
            << c.full_name;
    }
}

TEST(MdnsClassify, RecordsForAddressesInRangeAfterTheSourceFilter) {
    const auto two = service("Den._roku._tcp.local.", {}, {{192, 168, 1, 7}, {192, 168, 1, 9}}, 8060);
    // One service with two addresses becomes two records that share name, port and source. The
    // port is text in a record, hence "8060".
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_roku._tcp.local.", two, input("ALL")),
              (std::vector<DiscoveredDevice>{{"192.168.1.7", "8060", "Den", "ROKU"},
                                             {"192.168.1.9", "8060", "Den", "ROKU"}}));
    struct Case {
        ValidatedDiscoveryRequest in;
        std::size_t records;
    };
    const Case cases[] = {
        {input("ROKU"), 2},
        {input("YAMAHA"), 0},
        {input("ALL", "192.168.1", 8, 9), 1},
        {input("ALL", "192.168.1", 10, 254), 0},
        {input("ALL", "192.168.2"), 0},
        {input("ALL", "192.168.001"), 0},  // compared as the request typed it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolven::discovery::mdns_records_for_service("_roku._tcp.local.", two, c.in).size(), c.records)
            << c.in.source << " " << c.in.subnetPrefix << " " << c.in.from;
    }
    // One browse of _http._tcp.local. finds both kinds; each request keeps only its own.
    const auto kincony = service("ir._http._tcp.local.", {"mf=KINCONY", "model=kc868-AG"});
    // This service has no TXT at all, so its instance name alone has to make it HOMEMATIC-IP.
    const auto ccu = service("HomeMatic Central._http._tcp.local.", {});
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_http._tcp.local.", kincony, input("IR-EXTENDER")).size(), 1u);
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_http._tcp.local.", ccu, input("IR-EXTENDER")).size(), 0u);
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_http._tcp.local.", kincony, input("HOMEMATIC-IP")).size(), 0u);
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_http._tcp.local.", ccu, input("HOMEMATIC-IP"))[0].source,
              "HOMEMATIC-IP");
    // A port of zero does not drop the record; it is written out as "0".
    const auto zero_port = service("x._roku._tcp.local.", {}, {{192, 168, 1, 5}}, 0);
    EXPECT_EQ(tolven::discovery::mdns_records_for_service("_roku._tcp.local.", zero_port, input("ALL"))[0].port, "0");
}
