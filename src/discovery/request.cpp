/*
 * Turns a typed discovery request into its checked form and applies that form to addresses.
 * Validation rewrites the prefix into one spelling, which the range check and the host list then
 * use as plain text. Both therefore depend on the prefix having passed through canonical_prefix or
 * being in that form already.
 */
#include "discovery/request.hpp"

#include <algorithm>
#include <optional>

#include "discovery/sources.hpp"
#include "util/text.hpp"

namespace tolven::discovery {
namespace {

constexpr std::uint16_t kFirstHost = 1;
constexpr std::uint16_t kLastHost = 254;
constexpr std::size_t kPrefixOctets = 3;

// An unsigned 8-bit decimal as typed: an optional "+", then one or more digits (leading zeros allowed).
std::optional<unsigned> parse_typed_octet(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value is at most 255 before the next multiplication and
        // cannot overflow, however long the input: 2559 is the largest it reaches.
        if (value > 255) return std::nullopt;
    }
    return value;
}

// The prefix as three plain decimal octets: what is typed as 192.168.010 or 192.168.+10 is the network
// 192.168.10, and it is probed, matched and reported under that one spelling.
std::optional<std::string> canonical_prefix(std::string_view typed) {
    // Outer blanks and any number of trailing dots are dropped, so "10.0.5." passes as "10.0.5",
    // while "10..5" fails.
    std::string_view rest = text::trim(typed);
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    const auto parts = text::split(rest, '.');
    if (parts.size() != kPrefixOctets) return std::nullopt;
    std::string out;
    for (const auto part : parts) {
        const auto octet = parse_typed_octet(part);
        if (!octet) return std::nullopt;
        if (!out.empty()) out += '.';
        out += std::to_string(*octet);
    }
    return out;
}

std::uint16_t clamp_host(std::uint16_t n) { return std::clamp(n, kFirstHost, kLastHost); }

}  // namespace

Result<ValidatedDiscoveryRequest> validate_discovery_request(std::string_view source_text,
                                                             std::string_view subnet_prefix, std::uint16_t from_typed,
                                                             std::uint16_t to_typed) {
    auto prefix = canonical_prefix(subnet_prefix);
    if (!prefix) return fail(std::string(kPrefixMessage));

    // Clamping comes before the comparison: 0..300 becomes 1..254, and 300..400 becomes the single
    // host 254, but 10..0 becomes 10..1 and is refused.
    const std::uint16_t from = clamp_host(from_typed);
    const std::uint16_t to = clamp_host(to_typed);
    if (from > to) return fail(std::string(kRangeMessage));

    // The list holds upper-case codes, so " roku " is accepted and stored as "ROKU".
    std::string source = text::to_ascii_upper(text::trim(source_text));
    if (std::find(REQUEST_SOURCES.begin(), REQUEST_SOURCES.end(), source) == REQUEST_SOURCES.end())
        return fail(std::string(kSourceMessage));

    return ValidatedDiscoveryRequest{std::move(source), std::move(*prefix), from, to};
}

bool is_in_discovery_range(const boost::asio::ip::address_v4& address, const ValidatedDiscoveryRequest& request) {
    const auto bytes = address.to_bytes();
    const std::string prefix =
        std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]);
    // A text comparison: a prefix stored as "10.0.05" would match no address.
    return prefix == request.subnetPrefix && bytes[3] >= request.from && bytes[3] <= request.to;
}

std::vector<std::string> list_probe_hosts(const std::string& subnet_prefix, std::uint16_t from, std::uint16_t to) {
    std::vector<std::string> hosts;
    if (from > to) return hosts;
    hosts.reserve(static_cast<std::size_t>(to - from) + 1);
    // The counter is wider than the bounds, so it can pass even the largest `to` and end the loop.
    for (unsigned n = from; n <= to; ++n) hosts.push_back(subnet_prefix + "." + std::to_string(n));
    return hosts;
}

}  // namespace tolven::discovery
