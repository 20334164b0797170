#pragma once
// What the SSDP stage reads from a search reply and from a UPnP device description: the private-sender
// rule, the devices a reply names by itself (IP-Symcon, Harmony Hub), the description
// locations worth fetching, and the players, receivers and TVs a description names.

#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "util/ipv4.hpp"

namespace tolven::discovery {

// The Harmony Hub's UPnP device-type URN prefix, matched in a reply's ST, NT and USN values.
inline constexpr std::string_view kHarmonyMarker = "urn:myharmony-com:device:harmony:";
static_assert(kHarmonyMarker.size() == 33);

inline constexpr std::string_view kSymconName = "IP-Symcon";
inline constexpr std::string_view kSymconDefaultPort = "3777";
inline constexpr std::string_view kSymconMarker = "ip-symcon";
inline constexpr std::string_view kHarmonyName = "Harmony Hub";
inline constexpr std::string_view kHarmonyPort = "8088";

// At most this many direct records and this many description locations per stage.
inline constexpr std::size_t kSsdpRecordCap = 256;
inline constexpr std::size_t kSsdpLocationCap = 256;

// The one private IPv4 rule (src/util/ipv4.hpp).
using util::is_private_ipv4;

// One header line of a reply: the name as written before the first ":", the value after it trimmed.
struct SsdpHeader {
    std::string_view name;
    std::string_view value;
};

// Lines split at line feeds (one carriage return dropped at each end); lines without ":" are skipped.
std::vector<SsdpHeader> read_ssdp_headers(std::string_view text);

// An IP-Symcon server or a Harmony Hub, from the reply alone; the sender must be private and the reply's
// (last) LOCATION must name it.
std::optional<records::DiscoveredDevice> classify_ssdp_response(std::string_view text,
                                                                const boost::asio::ip::address_v4& sender);

// Description URL (as the URL parser writes it back) to the replying device's dotted address, walked
// in byte order of the URLs.
using DescriptionLocations = std::map<std::string, std::string>;

// Adds every LOCATION of the reply that is plain http, names the sender itself, carries no user info,
// while the map has room.
void collect_description_locations(std::string_view text, const boost::asio::ip::address_v4& sender,
                                   DescriptionLocations& locations);

struct DescriptionMatch {
    std::string source;
    std::string name;

    bool operator==(const DescriptionMatch&) const = default;
};

// Players and receivers by their manufacturer.
std::optional<DescriptionMatch> classify_av_description(std::string_view text);
// Fire TV, LG webOS and Samsung TVs by manufacturer, model name and model description.
std::optional<DescriptionMatch> classify_tv_description(std::string_view text);
// With the TV classification on, the TV rules first, then the player rules; otherwise the player rules.
std::optional<DescriptionMatch> classify_description(std::string_view text, bool tv_classification);

// The fixed port of a record made from a description; empty for a source no description gives.
std::string_view description_port(std::string_view source);

// Whether the UTF-8 text holds the word: a maximal run of characters that are alphabetic or numeric in
// Unicode, every other character (and every invalid byte) separating words.
bool has_unicode_word(std::string_view text, std::string_view word);
bool is_unicode_alphanumeric(char32_t c);

}  // namespace tolven::discovery
