// What the SSDP stage reads from search replies and device descriptions.

#include "discovery/ssdp/ssdp_classify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using boost::asio::ip::make_address_v4;
using tolven::discovery::classify_av_description;
using tolven::discovery::classify_description;
using tolven::discovery::classify_ssdp_response;
using tolven::discovery::classify_tv_description;
using tolven::discovery::DescriptionLocations;
using tolven::discovery::DescriptionMatch;
using tolven::records::DiscoveredDevice;

// Lines go out in the given order and unaltered, each ended by CRLF, with one empty line closing
// the head. A case can therefore repeat a header, vary its case or put a blank before the colon,
// and the classifier sees exactly that.
std::string reply(const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    return out + "\r\n";
}

TEST(SsdpRules, PrivateSenders) {
    const struct {
        const char* address;
        bool is_private;
    } cases[] = {
        {"10.0.0.9", true},      {"10.255.255.255", true}, {"172.16.0.1", true},  {"172.31.0.5", true},
        {"172.15.255.255", false}, {"172.32.0.5", false},  {"192.168.1.23", true}, {"192.169.1.1", false},
        {"100.64.1.5", false},   {"127.0.0.1", false},     {"169.254.3.4", false}, {"8.8.8.8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolven::discovery::is_private_ipv4(make_address_v4(c.address)), c.is_private) << c.address;
}

TEST(SsdpRules, HeaderLines) {
    // One text packs the odd line forms together: blanks around a value, a line with no colon, a
    // doubled carriage return, a bare line feed and a header with nothing after its colon.
    const auto headers = tolven::discovery::read_ssdp_headers(
        "HTTP/1.1 200 OK\r\nLOCATION:  http://x/ \r\nno colon here\nST :a:b\r\r\n\nSERVER:\r\n");
    // The status line, the line without a colon and the empty line yield no entry. The empty line
    // does not end the reading either, since SERVER stands after it and is still found.
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].name, "LOCATION");
    // Blanks are trimmed from both ends of a value, unlike the name, which keeps its trailing
    // blank two lines below.
    EXPECT_EQ(headers[0].value, "http://x/");
    EXPECT_EQ(headers[1].name, "ST ");  // the name is taken unchanged
    // The split is at the first colon only, so a later one stays in the value. A LOCATION needs
    // this, because its URL has colons of its own.
    EXPECT_EQ(headers[1].value, "a:b");  // only one carriage return is dropped; the other is trimmed
    EXPECT_EQ(headers[2].name, "SERVER");
    EXPECT_EQ(headers[2].value, "");
}

// One reply and the device it must give. The sender is passed apart from the headers, so a case
// can let the datagram come from one host while its LOCATION names another.
struct ResponseCase {
    const char* what;
    const char* sender;
    std::vector<std::string> headers;
    // Empty when the reply must not be classified at all.
    std::optional<DiscoveredDevice> expected;
};

// The marker followed by a version digit. The match must therefore accept text after the marker,
// and the USN case adds text in front of it and changes the case.
const std::string kHarmonyUrn = std::string(tolven::discovery::kHarmonyMarker) + "1";

// SERVER and LOCATION follow a last-line-wins rule here: a later SERVER that names something else
// undoes a match, and a later LOCATION that does not parse leaves no result even when the first
// one was good. A device also needs a private sender and a LOCATION whose host is that sender,
// with http or https and no user info.
TEST(SsdpResponse, Classification) {
    // Port 3777 is also expected when LOCATION has no port or writes the default of its scheme: 80
    // with http and 443 with https both become 3777. An explicit 8080 is kept, which is why that
    // case spells out a device of its own.
    const DiscoveredDevice symcon3777{"192.168.1.5", "3777", "IP-Symcon", "SYMCON"};
    // The port is 8088 even in the cases whose LOCATION carries no port.
    const DiscoveredDevice harmony{"192.168.1.9", "8088", "Harmony Hub", "HARMONY-HUB"};
    const std::vector<ResponseCase> cases = {
        {"symcon on its own port", "192.168.1.5", {"SERVER: IP-Symcon/6.4", "LOCATION: http://192.168.1.5:3777/"}, symcon3777},
        {"symcon, no port", "192.168.1.5", {"server: ip-symcon", "Location: http://192.168.1.5/"}, symcon3777},
        {"symcon, default port written", "192.168.1.5", {"SERVER: IP-SYMCON", "LOCATION: http://192.168.1.5:80/"}, symcon3777},
        {"symcon on 8080", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: http://192.168.1.5:8080/"},
         DiscoveredDevice{"192.168.1.5", "8080", "IP-Symcon", "SYMCON"}},
        {"symcon over https", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: https://192.168.1.5:3777/"}, symcon3777},
        {"https default port", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: https://192.168.1.5:443/"}, symcon3777},
        {"server contains but does not begin", "192.168.1.5", {"SERVER: Linux IP-Symcon", "LOCATION: http://192.168.1.5/"},
         std::nullopt},
        {"symcon name header", "192.168.1.5", {"X-SYMCON-NAME: My ip-symcon box", "LOCATION: http://192.168.1.5/"},
         symcon3777},
        {"later SERVER replaces", "192.168.1.5", {"SERVER: IP-Symcon", "SERVER: Linux", "LOCATION: http://192.168.1.5/"},
         std::nullopt},
        {"symcon wins over harmony", "192.168.1.5",
         {"ST: " + kHarmonyUrn, "SERVER: IP-Symcon", "LOCATION: http://192.168.1.5/"}, symcon3777},
        {"harmony in ST", "192.168.1.9", {"ST: " + kHarmonyUrn, "LOCATION: http://192.168.1.9:8088/d.xml"}, harmony},
        {"harmony in USN, upper case", "192.168.1.9",
         {"USN: uuid:1::URN:MYHARMONY-COM:DEVICE:HARMONY:1", "LOCATION: http://192.168.1.9/"}, harmony},
        {"harmony in NT", "192.168.1.9", {"nt: " + kHarmonyUrn, "LOCATION: http://192.168.1.9/"}, harmony},
        {"harmony in another header", "192.168.1.9", {"X-ST: " + kHarmonyUrn, "LOCATION: http://192.168.1.9/"},
         std::nullopt},
        {"location names another host", "192.168.1.7", {"SERVER: IP-Symcon", "LOCATION: http://192.168.1.8/"},
         std::nullopt},
        {"no location", "192.168.1.5", {"SERVER: IP-Symcon"}, std::nullopt},
        {"location with user", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: http://u@192.168.1.5/"}, std::nullopt},
        {"location with password", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: http://:p@192.168.1.5/"},
         std::nullopt},
        {"ftp location", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: ftp://192.168.1.5/"}, std::nullopt},
        {"second location unparsable", "192.168.1.5",
         {"SERVER: IP-Symcon", "LOCATION: http://192.168.1.5/", "LOCATION: http://192.168.1.5:99999/"}, std::nullopt},
        {"second location replaces", "192.168.1.5",
         {"SERVER: IP-Symcon", "LOCATION: http://192.168.1.6/", "LOCATION: http://192.168.1.5:3777/"}, symcon3777},
        {"location host in hexadecimal form", "192.168.1.5", {"SERVER: IP-Symcon", "LOCATION: HTTP://0xC0.168.1.5/"},
         symcon3777},
        {"public sender", "100.64.1.5", {"SERVER: IP-Symcon", "LOCATION: http://100.64.1.5/"}, std::nullopt},
        {"neither", "192.168.1.5", {"SERVER: Linux UPnP/1.0", "LOCATION: http://192.168.1.5/"}, std::nullopt},
        {"name with a blank before the colon", "192.168.1.5", {"SERVER : IP-Symcon", "LOCATION: http://192.168.1.5/"},
         std::nullopt},
    };
    // Each text case is turned into a full datagram and a parsed sender; the label is printed on a
    // mismatch, since the table is too long to tell rows apart by value.
    for (const auto& c : cases)
        EXPECT_EQ(classify_ssdp_response(reply(c.headers), make_address_v4(c.sender)), c.expected) << c.what;
}

// Collecting is looser than classifying in two ways: every LOCATION line is judged by itself, so a
// bad second line does not spoil the first, and the sender need not be private. It is stricter in
// one: https URLs are left out.
TEST(SsdpLocations, Collection) {
    const struct {
        const char* what;
        const char* sender;
        std::vector<std::string> headers;
        std::vector<std::string> urls;
    } cases[] = {
        {"plain", "192.168.1.7", {"LOCATION: http://192.168.1.7:49152/desc.xml"}, {"http://192.168.1.7:49152/desc.xml"}},
        {"written back by the parser", "192.168.1.7", {"location: HTTP://192.168.1.7:80/a/../desc.xml"},
         {"http://192.168.1.7/desc.xml"}},
        {"another host", "192.168.1.7", {"LOCATION: http://192.168.1.8/desc.xml"}, {}},
        {"https is not fetched", "192.168.1.7", {"LOCATION: https://192.168.1.7/desc.xml"}, {}},
        {"user info", "192.168.1.7", {"LOCATION: http://a:b@192.168.1.7/desc.xml"}, {}},
        {"unparsable", "192.168.1.7", {"LOCATION: http://192.168.1.7:70000/"}, {}},
        {"two lines, second unparsable", "192.168.1.7",
         {"LOCATION: http://192.168.1.7/one.xml", "LOCATION: http://192.168.1.7:x/"}, {"http://192.168.1.7/one.xml"}},
        {"every qualifying line", "192.168.1.7",
         {"LOCATION: http://192.168.1.7/b.xml", "LOCATION: http://192.168.1.9/c.xml", "Location: http://192.168.1.7/a.xml"},
         {"http://192.168.1.7/a.xml", "http://192.168.1.7/b.xml"}},
        {"public sender is still collected", "100.64.1.5", {"LOCATION: http://100.64.1.5/d.xml"},
         {"http://100.64.1.5/d.xml"}},
        {"name must be LOCATION exactly", "192.168.1.7", {"LOCATION : http://192.168.1.7/", "X-LOCATION: http://192.168.1.7/"},
         {}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, because the collector adds to whatever the container already holds.
        DescriptionLocations locations;
        tolven::discovery::collect_description_locations(reply(c.headers), make_address_v4(c.sender), locations);
        std::vector<std::string> urls;
        for (const auto& [url, address] : locations) {
            urls.push_back(url);
            // The value beside each URL is the address of the host that sent the reply, as text.
            EXPECT_EQ(address, c.sender) << c.what;
        }
        EXPECT_EQ(urls, c.urls) << c.what;
    }
}

TEST(SsdpLocations, AtMost256AndDuplicatesOnce) {
    // One container takes all 300 replies, so the limit is shown to hold across datagrams and not
    // per datagram.
    DescriptionLocations locations;
    const auto sender = make_address_v4("192.168.1.7");
    for (int i = 0; i < 300; ++i) {
        const std::string text = reply({"LOCATION: http://192.168.1.7/d" + std::to_string(i) + ".xml"});
        tolven::discovery::collect_description_locations(text, sender, locations);
        // The same text again must not use up room. If duplicates counted, the limit would be
        // reached after d127 and d255 would be missing below.
        tolven::discovery::collect_description_locations(text, sender, locations);
    }
    // URLs d0 to d299 are offered and the first 256, d0 to d255, are kept. Later ones are turned
    // away; they do not push out earlier ones.
    EXPECT_EQ(locations.size(), 256u);
    EXPECT_TRUE(locations.count("http://192.168.1.7/d255.xml"));
    EXPECT_FALSE(locations.count("http://192.168.1.7/d256.xml"));
}

// Builds a device description from the parts a case needs. A null argument leaves its element out,
// while a blank string writes an element with blank text, and the cases rely on that difference.
// Arguments are pasted in without escaping, so they must not hold markup characters such as & or
// <. Mind the order: the friendly name is the last argument but the first element.
std::string description(const char* manufacturer, const char* model_name, const char* model_description = nullptr,
                        const char* friendly_name = nullptr) {
    std::string out = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>";
    if (friendly_name) out += std::string("<friendlyName>") + friendly_name + "</friendlyName>";
    if (manufacturer) out += std::string("<manufacturer>") + manufacturer + "</manufacturer>";
    if (model_description) out += std::string("<modelDescription>") + model_description + "</modelDescription>";
    if (model_name) out += std::string("<modelName>") + model_name + "</modelName>";
    return out + "</device></root>";
}

// A description and the match it must give: the source first, then the name to show. Empty means
// that no rule may accept the text.
struct DescriptionCase {
    const char* what;
    std::string text;
    std::optional<DescriptionMatch> expected;
};

// The maker is looked for inside the manufacturer text without regard to case, and the rules are
// tried in a fixed order: "Roku Yamaha" gives ROKU. The shown name is the friendly name, or the
// model name when the friendly one is missing or blank. A model name is required in any case, so
// Denon with only "Living Room" gives nothing.
TEST(SsdpDescriptions, PlayersAndReceivers) {
    const std::vector<DescriptionCase> cases = {
        {"denon", description("Denon Electronics", "AVR-X3700H", nullptr, "Living Room"),
         DescriptionMatch{"DENON", "Living Room"}},
        {"marantz, no friendly name", description("MARANTZ", "SR6015"), DescriptionMatch{"DENON", "SR6015"}},
        {"nad", description("NAD Electronics", "C 658", nullptr, "Study"), DescriptionMatch{"BLUE-OS", "Study"}},
        {"bluesound", description("Bluesound", "NODE"), DescriptionMatch{"BLUE-OS", "NODE"}},
        {"roku", description("Roku, Inc.", "4800X", nullptr, "Den"), DescriptionMatch{"ROKU", "Den"}},
        {"yamaha", description("Yamaha Corporation", "RX-A2A"), DescriptionMatch{"YAMAHA", "RX-A2A"}},
        {"kaleidescape", description("Kaleidescape, Inc.", "Strato"), DescriptionMatch{"KALEIDESCAPE", "Strato"}},
        {"trinnov", description("Trinnov Audio", "Altitude16"), DescriptionMatch{"TRINNOV", "Altitude16"}},
        {"zidoo", description("ZIDOO", "Z9X"), DescriptionMatch{"ZIDOO", "Z9X"}},
        {"first rule wins", description("Roku Yamaha", "X"), DescriptionMatch{"ROKU", "X"}},
        {"no model name", description("Denon", nullptr, nullptr, "Living Room"), std::nullopt},
        {"blank model name", description("Denon", " ", nullptr, "Living Room"), std::nullopt},
        {"no manufacturer", description(nullptr, "AVR"), std::nullopt},
        {"unknown maker", description("Acme", "AVR"), std::nullopt},
        {"blank friendly name falls back", description("Denon", "AVR", nullptr, "  "), DescriptionMatch{"DENON", "AVR"}},
        {"doctype refused", "<!DOCTYPE root>" + description("Denon", "AVR"), std::nullopt},
        {"not XML", "manufacturer Denon modelName AVR", std::nullopt},
        {"samsung is no player", description("Samsung Electronics", "QN65", "Samsung Smart-TV"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_av_description(c.text), c.expected) << c.what;
}

// The maker alone is not enough here; a second sign must be present. Samsung needs "tv" or
// "television" as a whole word in the model description or model name, so "Smart-TV" passes and
// "TVs" or "4ktv" does not. Amazon needs "Fire TV" in either of them. LG needs "webos", which may
// be joined to other letters as in "WebOSTV".
TEST(SsdpDescriptions, Tvs) {
    const std::vector<DescriptionCase> cases = {
        {"samsung smart-tv", description("Samsung Electronics", "QN65", "Samsung Smart-TV", "[TV] Lounge"),
         DescriptionMatch{"SAMSUNG-TV", "[TV] Lounge"}},
        {"samsung TVs is no word tv", description("Samsung Electronics", "QN65", "Samsung TVs"), std::nullopt},
        {"samsung television", description("SAMSUNG", "UE55", "Television"), DescriptionMatch{"SAMSUNG-TV", "UE55"}},
        {"samsung tv in the model name", description("Samsung", "TV 2020"), DescriptionMatch{"SAMSUNG-TV", "TV 2020"}},
        {"samsung, letter joined to tv", description("Samsung", "QN65", "\xC3\xA9tv"), std::nullopt},
        {"samsung, digit joined to tv", description("Samsung", "QN65", "4ktv"), std::nullopt},
        {"samsung, alphabetic mark joined", description("Samsung", "QN65", "tv\xCD\x85"), std::nullopt},
        {"samsung, other mark separates", description("Samsung", "QN65", "tv\xCC\x81"),
         DescriptionMatch{"SAMSUNG-TV", "QN65"}},
        {"samsung, ideographic space separates", description("Samsung", "QN65", "smart\xE3\x80\x80tv"),
         DescriptionMatch{"SAMSUNG-TV", "QN65"}},
        {"samsung soundbar", description("Samsung Electronics", "HW-Q990", "Soundbar"), std::nullopt},
        {"fire tv", description("Amazon.com, Inc.", "AFTMM", "Fire TV Stick", "Bedroom"),
         DescriptionMatch{"FIRE-OS", "Bedroom"}},
        {"fire tv in the model name", description("Amazon", "Fire TV Cube"), DescriptionMatch{"FIRE-OS", "Fire TV Cube"}},
        {"amazon echo", description("Amazon", "Echo", "Speaker"), std::nullopt},
        {"lg webos", description("LG Electronics", "OLED65C1", "LG WebOSTV"), DescriptionMatch{"LG-WEBOS", "OLED65C1"}},
        {"lg without webos", description("LG Electronics", "OLED65C1", "LG TV"), std::nullopt},
        {"no model name", description("Samsung", nullptr, "Samsung TV"), std::nullopt},
        {"denon is no tv", description("Denon", "AVR"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_tv_description(c.text), c.expected) << c.what;
}

// The flag adds the TV rules in front of the player rules and does not replace them.
TEST(SsdpDescriptions, TvFlagTriesTvRulesFirst) {
    const auto samsung = description("Samsung Electronics", "QN65", "Samsung Smart-TV");
    EXPECT_EQ(classify_description(samsung, true), (DescriptionMatch{"SAMSUNG-TV", "QN65"}));
    // Without the flag only the player rules run, and none of them takes a Samsung TV.
    EXPECT_EQ(classify_description(samsung, false), std::nullopt);
    const auto roku = description("Roku, Inc.", "3941X", "Roku TV");
    // A Roku keeps its result with the flag set, because the search goes on to the player rules
    // when no TV rule matches.
    EXPECT_EQ(classify_description(roku, true), (DescriptionMatch{"ROKU", "3941X"}));
    EXPECT_EQ(classify_description(roku, false), (DescriptionMatch{"ROKU", "3941X"}));
}

// The port follows from the source name alone, not from the URL the description came from. SYMCON
// gives an empty string: it is recognised from the search reply, where the port is taken from
// LOCATION.
TEST(SsdpDescriptions, FixedPorts) {
    const struct {
        const char* source;
        const char* port;
    } cases[] = {{"ROKU", "8060"},    {"ZIDOO", "9529"},  {"BLUE-OS", "11000"},  {"TRINNOV", "44100"},
                 {"KALEIDESCAPE", "10000"}, {"YAMAHA", "80"}, {"DENON", "80"},    {"FIRE-OS", "80"},
                 {"LG-WEBOS", "80"},  {"SAMSUNG-TV", "80"}, {"SYMCON", ""}};
    for (const auto& c : cases) EXPECT_EQ(tolven::discovery::description_port(c.source), c.port) << c.source;
}

// Letters and all three kinds of number count, and so does a mark with the Other_Alphabetic
// property; the plain combining mark U+0301 does not. The underscore is a separator, unlike in the
// \w of regular expressions. The last rows go past 16 bits, up to the highest code point.
TEST(SsdpWords, UnicodeAlphanumeric) {
    const struct {
        char32_t c;
        bool alnum;
    } cases[] = {{U'a', true},      {U'Z', true},      {U'7', true},     {U'-', false},   {U' ', false},
                 {U'_', false},     {U'\u00e9', true}, {U'\u0301', false}, {U'\u0345', true},  // Other_Alphabetic
                 {U'\u00b2', true},  // No
                 {U'\u2167', true},  // Nl
                 {U'\u0663', true},  // Nd
                 {U'\u4e00', true},  {U'\u3000', false}, {U'\U0001F4FA', false}, {U'\U00020000', true},
                 {U'\U0010FFFF', false}};
    // The cast makes a failure print the code point as a number; since C++20 a narrow stream
    // refuses a char32_t.
    for (const auto& c : cases)
        EXPECT_EQ(tolven::discovery::is_unicode_alphanumeric(c.c), c.alnum) << static_cast<unsigned>(c.c);
}

// A word counts only when each side is an end of the text or a character that is not alphanumeric.
TEST(SsdpWords, Words) {
    using tolven::discovery::has_unicode_word;
    EXPECT_TRUE(has_unicode_word("tv", "tv"));
    EXPECT_TRUE(has_unicode_word("smart-tv", "tv"));
    EXPECT_TRUE(has_unicode_word("tv/television", "television"));
    EXPECT_TRUE(has_unicode_word("a \xFF" "tv", "tv"));  // an invalid byte separates
    // The match starts at a boundary but an s follows, so the right side fails.
    EXPECT_FALSE(has_unicode_word("tvs", "tv"));
    EXPECT_FALSE(has_unicode_word("", "tv"));
    // The letters must be adjacent; a blank inside does not get skipped.
    EXPECT_FALSE(has_unicode_word("t v", "tv"));
}

}  // namespace
