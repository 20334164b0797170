/*
 * Decides what an SSDP reply or a UPnP description says about a device. A reply is split into
 * headers and used twice: classify_ssdp_response may name a device directly, and
 * collect_description_locations notes URLs to fetch. The fetched XML goes to classify_description,
 * which applies TV rules, maker rules or both. Both reply paths accept only a location whose host
 * is the sender's own address. The functions keep no state between calls; only the location map
 * passed in grows from reply to reply.
 */
#include "discovery/ssdp/ssdp_classify.hpp"

#include "discovery/sources.hpp"
#include "discovery/xml_text.hpp"
#include "http/url.hpp"
#include "util/text.hpp"

namespace tolven::discovery {
namespace {

constexpr std::string_view kLocationHeader = "LOCATION";
constexpr std::string_view kServerHeader = "SERVER";
constexpr std::string_view kSymconNameHeader = "X-SYMCON-NAME";
constexpr std::string_view kHarmonyHeaders[] = {"ST", "NT", "USN"};

bool header_is(const SsdpHeader& header, std::string_view name) {
    return text::equals_ascii_case_insensitive(header.name, name);
}

// A location names the replying device itself, without user info.
bool names_sender(const http::Url& url, const std::string& sender) {
    // The comparison is with the dotted address, so a location given by host name does not
    // qualify, even if it would resolve to the sender.
    return url.host == sender && !url.has_credentials();
}

// Player and receiver makers, in the order they are tried.
struct MakerRule {
    std::string_view needle;
    std::string_view source;
};
// Needles are lower-case because the manufacturer text is lowered first, and they match anywhere
// in it: "Marantz Inc" gives DENON. The first hit wins, so order matters for a text that holds two
// needles.
constexpr MakerRule kMakerRules[] = {
    {"roku", source::kRoku},
    {"yamaha", source::kYamaha},
    {"denon", source::kDenon},
    {"marantz", source::kDenon},
    {"bluesound", source::kBlueOs},
    {"nad electronics", source::kBlueOs},
    {"kaleidescape", source::kKaleidescape},
    {"trinnov", source::kTrinnov},
    {"zidoo", source::kZidoo},
};

struct DescriptionTexts {
    std::string manufacturer;  // ASCII letters lower-cased
    // Kept in its original case, since it may be shown as the device's name.
    std::string model_name;
    std::optional<std::string> model_description;
    std::optional<std::string> friendly_name;

    // The model name stands in when there is no friendlyName; read_description guarantees that it
    // is present.
    std::string display_name() const { return friendly_name ? *friendly_name : model_name; }
};

// The texts both rule sets read; nothing without a manufacturer and a model name.
std::optional<DescriptionTexts> read_description(std::string_view text) {
    // The document lives only in this call, so the texts are returned as strings of their own.
    pugi::xml_document document;
    if (!parse_xml(text, document)) return std::nullopt;
    auto manufacturer = xml_element_text(document, "manufacturer");
    auto model_name = xml_element_text(document, "modelName");
    if (!manufacturer || !model_name) return std::nullopt;
    return DescriptionTexts{text::to_ascii_lower(*manufacturer), std::move(*model_name),
                            xml_element_text(document, "modelDescription"),
                            xml_element_text(document, "friendlyName")};
}

}  // namespace


// The views point into `text`, which must outlive the returned headers.
std::vector<SsdpHeader> read_ssdp_headers(std::string_view text) {
    std::vector<SsdpHeader> headers;
    for (auto line : text::split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Splitting at the first colon keeps the later ones in the value, so a URL's scheme and
        // port survive. A status line such as "HTTP/1.1 200 OK" has no colon and is skipped. The
        // name is not trimmed, so "SERVER :" would not match SERVER.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.push_back({line.substr(0, colon), text::trim(line.substr(colon + 1))});
    }
    return headers;
}

std::optional<records::DiscoveredDevice> classify_ssdp_response(std::string_view text,
                                                                const boost::asio::ip::address_v4& sender) {
    if (!is_private_ipv4(sender)) return std::nullopt;
    std::string_view server;
    std::string_view symcon_name;
    // Set by any matching header and never cleared, unlike the three values beside it, where a
    // later header replaces an earlier one.
    bool harmony = false;
    std::optional<http::Url> location;
    for (const auto& header : read_ssdp_headers(text)) {
        if (header_is(header, kServerHeader)) {
            server = header.value;
        } else if (header_is(header, kSymconNameHeader)) {
            symcon_name = header.value;
        } else if (header_is(header, kLocationHeader)) {
            auto parsed = http::parse_url(header.value);
            // A later LOCATION that does not parse clears an earlier good one, so the reply is
            // then refused.
            location = parsed ? std::optional<http::Url>(std::move(parsed.value())) : std::nullopt;
        } else {
            for (const auto name : kHarmonyHeaders)
                if (header_is(header, name) && text::contains(text::to_ascii_lower(header.value), kHarmonyMarker))
                    harmony = true;
        }
    }

    const std::string address = sender.to_string();
    // Without a location on the sender itself neither device is reported, whatever the other
    // headers say. https is accepted here because the URL is only read, not fetched.
    if (!location || (location->scheme != "http" && location->scheme != "https") || !names_sender(*location, address))
        return std::nullopt;
    // SERVER must begin with the marker, while X-SYMCON-NAME may hold it anywhere. This test comes
    // before the Harmony one, so a reply that fits both is reported as SYMCON.
    if (text::to_ascii_lower(server).starts_with(kSymconMarker) ||
        text::contains(text::to_ascii_lower(symcon_name), kSymconMarker)) {
        // Without a port in the parsed location the record gets 3777, not the scheme's default
        // port.
        const std::string port = location->port ? std::to_string(*location->port) : std::string(kSymconDefaultPort);
        return records::DiscoveredDevice{address, port, std::string(kSymconName), std::string(source::kSymcon)};
    }
    if (harmony)
        return records::DiscoveredDevice{address, std::string(kHarmonyPort), std::string(kHarmonyName),
                                         std::string(source::kHarmonyHub)};
    return std::nullopt;
}

void collect_description_locations(std::string_view text, const boost::asio::ip::address_v4& sender,
                                   DescriptionLocations& locations) {
    const std::string address = sender.to_string();
    for (const auto& header : read_ssdp_headers(text)) {
        if (!header_is(header, kLocationHeader)) continue;
        const auto url = http::parse_url(header.value);
        if (!url || url->scheme != "http" || !names_sender(*url, address)) continue;
        // Once the map is full, further URLs are passed over and the stored ones stay.
        if (locations.size() >= kSsdpLocationCap) continue;
        // The map folds repeated replies into one fetch. Overwriting changes nothing, because
        // names_sender has tied the URL's host to this same address.
        locations[url->href()] = address;
    }
}

std::optional<DescriptionMatch> classify_av_description(std::string_view text) {
    const auto description = read_description(text);
    if (!description) return std::nullopt;
    for (const auto& rule : kMakerRules)
        if (text::contains(description->manufacturer, rule.needle))
            return DescriptionMatch{std::string(rule.source), description->display_name()};
    return std::nullopt;
}

std::optional<DescriptionMatch> classify_tv_description(std::string_view text) {
    const auto description = read_description(text);
    if (!description) return std::nullopt;
    // The space keeps the last word of the model name apart from the first word of the
    // description, and lets "Fire" followed by "TV Stick" match "fire tv". A missing description
    // counts as empty.
    const std::string combined =
        text::to_ascii_lower(description->model_name + " " + description->model_description.value_or(""));
    const auto& maker = description->manufacturer;
    std::string_view source;
    // The maker alone is not enough; the model texts must name a TV too. For Samsung, "tv" must
    // stand as a whole word: "Smart TV 55" matches, "smarttv" does not.
    if (text::contains(maker, "amazon") && text::contains(combined, "fire tv"))
        source = source::kFireOs;
    else if (text::contains(maker, "lg") && text::contains(combined, "webos"))
        source = source::kLgWebos;
    else if (text::contains(maker, "samsung") &&
             (has_unicode_word(combined, "tv") || has_unicode_word(combined, "television")))
        source = source::kSamsungTv;
    else
        return std::nullopt;
    return DescriptionMatch{std::string(source), description->display_name()};
}

std::optional<DescriptionMatch> classify_description(std::string_view text, bool tv_classification) {
    // A description that no TV rule takes still reaches the maker rules, so a Roku is found in
    // either mode.
    if (tv_classification)
        if (auto tv = classify_tv_description(text)) return tv;
    return classify_av_description(text);
}

// The port follows from the kind, not from the description's URL: a "Bluesound" maker gives
// BLUE-OS and so 11000, wherever the XML was served.
std::string_view description_port(std::string_view source) {
    if (source == source::kRoku) return "8060";
    if (source == source::kZidoo) return "9529";
    if (source == source::kBlueOs) return "11000";
    if (source == source::kTrinnov) return "44100";
    if (source == source::kKaleidescape) return "10000";
    if (source == source::kYamaha || source == source::kDenon || source == source::kFireOs ||
        source == source::kLgWebos || source == source::kSamsungTv)
        return "80";
    return {};
}

}  // namespace tolven::discovery
