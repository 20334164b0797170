// Host parsing of the URL parser: IPv6 in brackets, the IPv4 number forms, ASCII domains, opaque hosts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url.hpp"
#include "http/url_percent.hpp"
#include "util/text.hpp"

namespace tolven::http {
namespace {

// Reads the host part of a URL and writes it in one normal form. parse_url_host picks the route:
// brackets lead to the IPv6 parser, a non-special scheme to the opaque host, and what remains is
// decoded, lower-cased and checked before it is taken as an IPv4 address or a domain. Both kinds
// of address pass through a numeric form, so different spellings of one address give the same
// text. The functions share no state, and failures come back as error text.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }


// Forbidden in any host. A domain also forbids C0 controls, "%" and DEL.
bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}


// One dotted part of an IPv4 host: decimal, octal after a leading "0", hexadecimal after "0x".
// Values are kept saturated above 2^32 so that a long part cannot overflow.
struct Ipv4Number {
    bool ok = false;
    std::uint64_t value = 0;
};

// Above 2^32, the largest limit parse_ipv4 tests against, so a capped part is still refused as out
// of range; one more step of times 16 plus 15 fits easily in 64 bits.
constexpr std::uint64_t ipv4_saturation = std::uint64_t{1} << 40;

// A "0x" with nothing after it counts as zero. A digit outside the radix means that the part is no
// number: "08" fails, while "010" is 8.
Ipv4Number parse_ipv4_number(std::string_view part) {
    if (part.empty()) return {};
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int d = text::hex_digit_value(static_cast<unsigned char>(c));
        if (d < 0 || static_cast<unsigned>(d) >= radix) return {};
        value = value * radix + static_cast<unsigned>(d);
        if (value > ipv4_saturation) value = ipv4_saturation;
    }
    return {true, value};
}

// The standard's "ends in a number": a host whose last label is numeric is an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> parts = text::split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).ok;
}

Result<std::uint32_t, std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = text::split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address with too many parts");
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const Ipv4Number n = parse_ipv4_number(part);
        if (!n.ok) return fail("invalid IPv4 address");
        numbers.push_back(n.value);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("IPv4 address part out of range");
    }
    // The last part fills the bytes that the others leave, 5 - n of them for n parts. "127.1" has
    // two parts, so its last may go up to 2^24 - 1, and the result is 127.0.0.1. At most four
    // parts get here, which keeps the shift at 8 or more.
    const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= last_limit) return fail("IPv4 address part out of range");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

Result<Ipv6, std::string> parse_ipv6(std::string_view s) {
    Ipv6 address{};
    std::size_t group = 0;
    // Index of the first group after "::". The "::" itself advances group by one, so it stands for
    // at least one zero group, and eight written groups plus a "::" are refused.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    const auto bad = [] { return fail(std::string("invalid IPv6 address")); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++group;
    }
    while (p < s.size()) {
        if (group == 8) return bad();
        if (s[p] == ':') {
            if (compress) return bad();
            ++p;
            compress = ++group;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < s.size() && text::hex_digit_value(static_cast<unsigned char>(s[p])) >= 0) {
            value = value * 16 + static_cast<unsigned>(text::hex_digit_value(static_cast<unsigned char>(s[p])));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two groups.
            if (length == 0) return bad();
            // These digits were read as hexadecimal; going back lets them be read again as
            // decimal. The address then needs two free groups.
            p -= length;
            if (group > 6) return bad();
            int numbers_seen = 0;
            while (p < s.size()) {
                // -1 means that no digit was read yet, which tells it from a part that is 0. A
                // digit after a leading 0 is refused, so "01" is invalid here, unlike in an IPv4
                // host.
                int ipv4_part = -1;
                if (numbers_seen > 0) {
                    if (s[p] == '.' && numbers_seen < 4) ++p;
                    else return bad();
                }
                if (!is_ascii_digit(at(p))) return bad();
                while (p < s.size() && is_ascii_digit(s[p])) {
                    const int number = s[p] - '0';
                    if (ipv4_part == -1) ipv4_part = number;
                    else if (ipv4_part == 0) return bad();
                    else ipv4_part = ipv4_part * 10 + number;
                    if (ipv4_part > 255) return bad();
                    ++p;
                }
                address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + ipv4_part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++group;
            }
            if (numbers_seen != 4) return bad();
            break;
        }
        if (p < s.size() && s[p] == ':') {
            ++p;
            // A single colon at the end is refused; "1::" passes because its first colon is
            // followed by another.
            if (p >= s.size()) return bad();
        } else if (p < s.size()) {
            return bad();
        }
        address[group] = static_cast<std::uint16_t>(value);
        ++group;
    }
    if (compress) {
        // Moves the groups written after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::2", compress is 2 and group is 3, so a single swap exchanges group 2 with
        // group 7.
        std::size_t swaps = group - *compress;
        group = 7;
        while (group != 0 && swaps > 0) {
            std::swap(address[group], address[*compress + swaps - 1]);
            --group;
            --swaps;
        }
    } else if (group != 8) {
        return bad();
    }
    return address;
}

// Compressed form: the first longest run of two or more zero groups becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a single zero group written as "0", and the strict comparison below
    // keeps the first of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    static constexpr std::string_view hex_lower = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The group before the run has already written one colon, so only a run at the start
            // needs both.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string group;
        unsigned v = address[i];
        do {
            group.insert(group.begin(), hex_lower[v % 16]);
            v /= 16;
        } while (v != 0);
        out += group;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Nothing is decoded here, and "%" is not refused as it is in a domain, so escapes already in the
// host are accepted.
Result<UrlHost, std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    for (unsigned char c : input) {
        if (is_forbidden_host_byte(c)) return fail("forbidden character in host");
        url_percent::append_encoded(out, c, url_percent::in_c0_control_set);
    }
    return UrlHost{HostKind::opaque, std::move(out)};
}

}  // namespace

Result<UrlHost, std::string> parse_url_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return fail(std::move(address).error());
        return UrlHost{HostKind::ipv6, serialize_ipv6(*address)};
    }
    if (!special) {
        if (input.empty()) return UrlHost{HostKind::empty, ""};
        return parse_opaque_host(input);
    }
    // Decoding comes before the checks, so an escaped delimiter such as "%2F" is refused, and
    // "%31" counts as the digit 1 in the IPv4 test.
    const std::string decoded = text::percent_decode(input);
    for (unsigned char c : decoded) {
        if (c >= 0x80) return fail("non-ASCII domain");
    }
    const std::string domain = text::to_ascii_lower(decoded);
    if (domain.empty()) return fail("empty host");
    for (unsigned char c : domain) {
        if (is_forbidden_domain_byte(c)) return fail("forbidden character in host");
    }
    if (ends_in_number(domain)) {
        auto address = parse_ipv4(domain);
        if (!address) return fail(std::move(address).error());
        return UrlHost{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return UrlHost{HostKind::domain, domain};
}

}  // namespace tolven::http
