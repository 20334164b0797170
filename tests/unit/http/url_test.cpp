/*
 * Holds parse_url to a table of expected results taken from another URL implementation, then to
 * hand-written cases for what the table cannot show. The table drives two tests: one compares the
 * parsed parts with the expected fields, the other writes the URL back with href() and parses it
 * again. Two small helpers turn optional query and fragment into the form the table uses, which
 * hides the difference between empty and absent; a separate test covers that difference. The rest
 * pins down host kinds, non-ASCII hosts, malformed or very long input and default ports.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "http/url.hpp"

using namespace tolven::http;
using namespace std::string_view_literals;

namespace {

// One row of the table that Node's WHATWG URL produced (gen_url_cases.mjs; a few rows are held to the
// current URL Standard instead); the fields are Node's getters, so "?" and no query both show as an
// empty search.
struct NodeCase {
    // The views own nothing, so the rows have to refer to text that lives as long as the table, as
    // string literals do.
    std::string_view input;
    bool failure;
    std::string_view href, protocol, username, password, hostname, port, pathname, search, hash;
};

const NodeCase node_cases[] = {
#include "http/url_cases.inc"
};

std::string search_of(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_of(const Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }

}  // namespace

TEST(ParseUrl, AgreesWithNodeOnEveryTableRow) {
    // Guards against an empty or cut-down table, with which the loop would pass while checking
    // little.
    ASSERT_GE(std::size(node_cases), 200u);
    for (const NodeCase& c : node_cases) {
        const std::string input(c.input);
        auto url = parse_url(input);
        if (c.failure) {
            // The message is built only when the expectation fails, that is when url holds a
            // value, so reading href() there is valid. The same reasoning, reversed, covers
            // error() below.
            EXPECT_FALSE(url.ok()) << input << " gave " << url->href();
            continue;
        }
        ASSERT_TRUE(url.ok()) << "[" << input << "]: " << url.error();
        EXPECT_EQ(url->href(), c.href) << input;
        // The parser stores the scheme without its colon, while the table's protocol includes it.
        EXPECT_EQ(url->scheme + ":", c.protocol) << input;
        EXPECT_EQ(url->username, c.username) << input;
        EXPECT_EQ(url->password, c.password) << input;
        EXPECT_EQ(url->host, c.hostname) << input;
        // No port and a port left out of the table both compare as the empty string.
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.port) << input;
        EXPECT_EQ(url->path, c.pathname) << input;
        EXPECT_EQ(search_of(*url), c.search) << input;
        EXPECT_EQ(hash_of(*url), c.hash) << input;
    }
}

TEST(ParseUrl, WritingBackAndParsingAgainChangesNothing) {
    for (const NodeCase& c : node_cases) {
        if (c.failure) continue;
        auto first = parse_url(std::string(c.input));
        ASSERT_TRUE(first.ok()) << c.input;
        auto second = parse_url(first->href());
        ASSERT_TRUE(second.ok()) << first->href();
        // Comparing the values as well as the text catches a part that href() drops or moves into
        // another one while the text still looks stable.
        EXPECT_EQ(*second, *first) << c.input;
        EXPECT_EQ(second->href(), first->href()) << c.input;
    }
}

TEST(ParseUrl, TellsEachKindOfHost) {
    struct Case { std::string_view input; HostKind kind; std::string_view host; };
    const Case cases[] = {
        {"http://0300.0250.1.1/", HostKind::ipv4, "192.168.1.1"},
        {"http://[0:0::1]/", HostKind::ipv6, "[::1]"},
        {"http://Router.LAN/", HostKind::domain, "router.lan"},
        {"foo://Router.LAN/", HostKind::opaque, "Router.LAN"},
        {"file:///x", HostKind::empty, ""},
        {"file://localhost/x", HostKind::empty, ""},
        {"foo://", HostKind::empty, ""},
        {"mailto:a@b", HostKind::none, ""},
        {"foo:/x", HostKind::none, ""},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input;
        EXPECT_EQ(url->host_kind, c.kind) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
    }
}

TEST(ParseUrl, KeepsAnEmptyQueryOrFragmentApartFromNone) {
    struct Case { std::string_view input; std::optional<std::string> query, fragment; };
    const Case cases[] = {
        {"http://h/", std::nullopt, std::nullopt},
        {"http://h/?", "", std::nullopt},
        {"http://h/#", std::nullopt, ""},
        {"http://h/?#", "", ""},
        {"http://h/?a#b", "a", "b"},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input;
        EXPECT_EQ(url->query, c.query) << c.input;
        EXPECT_EQ(url->fragment, c.fragment) << c.input;
        // The text must come back unchanged, so href() has to write a bare "?" or "#" for a part
        // that is present but empty.
        EXPECT_EQ(url->href(), c.input);
    }
}

// No IDNA tables: a domain that is not ASCII is refused where a browser would write punycode, and an
// "xn--" label is taken as written.
TEST(ParseUrl, RefusesNonAsciiDomainsAndPassesPunycodeLabels) {
    for (std::string_view input : {"http://\xC3\xA9.com/", "http://%C3%A9.com/",
                                   "http://\xEF\xBC\x91.\xEF\xBC\x92.\xEF\xBC\x93.\xEF\xBC\x94/", "http://%FF/"}) {
        EXPECT_FALSE(parse_url(input).ok()) << input;
    }
    auto url = parse_url("http://XN--A.example/");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->host, "xn--a.example");
}

TEST(ParseUrl, TakesHostileBytesSafely) {
    // Invalid UTF-8 reads as U+FFFD, so it is percent-encoded as such outside the host.
    auto path = parse_url("http://h/\xFF?\xC0#\xE2\x82");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(path->href(), "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
    EXPECT_FALSE(parse_url("http://h\xFF/").ok());

    // A NUL inside the text is data, not an end.
    const std::string with_nul("http://h/a\0b", 12);
    auto nul = parse_url(with_nul);
    ASSERT_TRUE(nul.ok());
    EXPECT_EQ(nul->path, "/a%00b");
    EXPECT_FALSE(parse_url(std::string("http://a\0b/", 11)).ok());

    // Long inputs: numbers saturate instead of wrapping, and deep paths need no recursion.
    EXPECT_FALSE(parse_url("http://" + std::string(5000, '9') + "/").ok());
    EXPECT_FALSE(parse_url("http://1.2.3." + std::string(5000, '7') + "/").ok());
    EXPECT_FALSE(parse_url("http://h:" + std::string(5000, '9') + "/").ok());
    // A port is bounded by its value, not its digit count, so 5000 leading zeros still give 8080.
    auto zeros = parse_url("http://h:" + std::string(5000, '0') + "8080/");
    ASSERT_TRUE(zeros.ok());
    EXPECT_EQ(zeros->port, 8080);
    std::string deep = "http://h";
    // Each "/a/.." cancels itself out, so after 100000 of them only the final "/x" is left.
    for (int i = 0; i < 100000; ++i) deep += "/a/..";
    auto shallow = parse_url(deep + "/x");
    ASSERT_TRUE(shallow.ok());
    EXPECT_EQ(shallow->path, "/x");
}

TEST(DefaultPort, IsKnownForTheSpecialSchemesOnly) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    // file is a special scheme without a default port, so nullopt does not mean that a scheme is
    // not special. Lookup is case-sensitive, which means callers pass the scheme already
    // lowercased.
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("HTTP"), std::nullopt);
    EXPECT_EQ(default_port("gopher"), std::nullopt);
    EXPECT_TRUE(is_special_scheme("file"));
    EXPECT_FALSE(is_special_scheme("foo"));
}
