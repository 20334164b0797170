// SSDP search replies and their LOCATION values, and UPnP descriptions. The first byte picks the
// sender's last octet. Oracle: a direct record names the sender; every description location kept is
// plain http, names the sender, carries no user info and parses to itself; the location map stays
// within its cap.
#include <boost/asio/ip/address_v4.hpp>

#include "discovery/ssdp/ssdp_classify.hpp"
#include "fuzz_check.hpp"
#include "http/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    using namespace tolven::discovery;
    if (size == 0) return 0;
    const boost::asio::ip::address_v4 sender({192, 168, 1, data[0]});
    const std::string_view text = fuzz::as_text(data + 1, size - 1);

    (void)read_ssdp_headers(text);
    if (const auto device = classify_ssdp_response(text, sender))
        fuzz::check(device->ip == sender.to_string(), "a direct record names the sender");

    DescriptionLocations locations;
    collect_description_locations(text, sender, locations);
    collect_description_locations(text, sender, locations);  // a second reply of the same device
    fuzz::check(locations.size() <= kSsdpLocationCap, "locations within the cap");
    for (const auto& [location, address] : locations) {
        fuzz::check(address == sender.to_string(), "a location belongs to the sender");
        const auto url = http::parse_url(location);
        fuzz::check(url.ok(), "a kept location parses");
        fuzz::check(url->scheme == "http" && !url->has_credentials(), "a kept location is plain http");
        fuzz::check(url->host == sender.to_string(), "a kept location names the sender");
        fuzz::check(url->href() == location, "a kept location is written as the parser writes it");
    }

    for (bool tv : {false, true})
        if (const auto match = classify_description(text, tv))
            fuzz::check(!match->source.empty() && !match->name.empty(), "a description match has source and name");
    return 0;
}
