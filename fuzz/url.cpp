// The WHATWG URL parser. Oracle: the href of a parsed URL parses to the same URL and the same href.
#include <string>

#include "fuzz_check.hpp"
#include "http/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    const auto url = http::parse_url(fuzz::as_text(data, size));
    if (!url) return 0;
    const std::string href = url->href();
    const auto again = http::parse_url(href);
    if (!again) {
        std::fprintf(stderr, "href: %s\nerror: %s\n", href.c_str(), again.error().c_str());
        fuzz::broken("href parses");
    }
    if (!(*again == *url) || again->href() != href) {
        std::fprintf(stderr, "href: %s\nagain: %s\n", href.c_str(), again->href().c_str());
        fuzz::broken("href parses to the same URL");
    }
    if (url->host_kind == http::HostKind::ipv4 || url->host_kind == http::HostKind::ipv6) {
        const auto host = http::parse_url_host(url->host, url->is_special());
        fuzz::check(host && host->text == url->host, "a written address host parses to itself");
    }
    return 0;
}
