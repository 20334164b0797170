#pragma once
// URL parsing as browsers do it (the WHATWG URL Standard), without a base URL: what discovery needs to
// read a device's LOCATION the way the device's own web stack and every browser read it. Scheme and
// host come out lower-cased, an IPv4 host in any accepted form (0x7f.1, 2130706433, 0300.0250.1.1)
// comes out in dotted decimal, the host is percent-decoded, a port equal to the scheme's default is
// dropped, and the path comes out with its dot segments resolved and its bytes percent-encoded.
//
// The special schemes (http, https, ws, wss, ftp, file) follow the standard's rules for them; any
// other scheme is parsed with the rules for non-special schemes (opaque host, opaque path).
//
// One deliberate gap: there are no IDNA tables here. An ASCII domain is lower-cased, which is all the
// standard does to one; labels beginning with "xn--" pass through unchecked. A domain that holds a
// non-ASCII character after percent-decoding is refused (a browser would convert it to punycode).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolven::http {

enum class HostKind {
    none,    // no host at all (for example "mailto:x"); only non-special schemes
    empty,   // an empty host ("file:///x", "foo://")
    domain,  // an ASCII domain, lower-cased
    ipv4,    // written in dotted decimal
    ipv6,    // written compressed, in brackets
    opaque,  // the host of a non-special scheme, percent-encoded as written
};

struct UrlHost {
    HostKind kind = HostKind::none;
    std::string text;  // the host as a URL writes it ("[::1]" for IPv6)
};

struct Url {
    std::string scheme;    // lower case, without the ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::string host;      // as written back: see HostKind
    HostKind host_kind = HostKind::none;
    std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
    std::string path;      // the serialized path ("/a/b"); for an opaque path its text ("x@y" of "mailto:x@y")
    bool opaque_path = false;
    std::optional<std::string> query;     // without the "?"; "" for a lone "?"
    std::optional<std::string> fragment;  // without the "#"; "" for a lone "#"

    // The whole URL as text; parsing it again gives the same URL.
    std::string href() const;
    bool is_special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }

    bool operator==(const Url&) const = default;
};

// Parses an absolute URL. The error text names what was wrong (for example "invalid port").
Result<Url, std::string> parse_url(std::string_view input);

// Parses a host as the URL parser does after it has cut the host out of the authority. A special
// scheme's host is percent-decoded and must be an IPv6 address in brackets, an IPv4 address or a
// domain; a non-special scheme's host is opaque unless bracketed.
Result<UrlHost, std::string> parse_url_host(std::string_view input, bool special);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tolven::http
