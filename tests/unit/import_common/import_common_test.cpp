/*
 * Checks the helpers that take a typed host name to a private IPv4 address and a Host header. The
 * plain functions are tested with tables of input and expected answer. The resolving ones are
 * coroutines, so run() drives each on an io_context of its own until it finishes and hands back
 * the result. The hosts given to them are address literals, which keeps the outcome independent of
 * a name server.
 */
#include "import_common/import_common.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

namespace tolven::import_common {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(IsValidHostname, FollowsTheHostNameRule) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    std::string long_name;
    while (long_name.size() < 250) long_name += "abcdefghi.";
    // The two long names test the total length alone: dots at 63, 127 and 191 leave labels of 63,
    // 63, 63 and then 61 or 62, all allowed, so 253 passes and 254 fails. The non-ASCII literal is
    // split because the b after \xBC would otherwise be read as another hex digit of the escape.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"hub.local", true},
        {"192.168.1.20", true},
        {"a", true},
        {"HmIP-CCU3", true},
        {"x1.y-2.Z3", true},
        {label63 + ".local", true},
        {label64 + ".local", false},
        {"", false},
        {"-hub.local", false},
        {"hub-.local", false},
        {"hub..local", false},
        {".hub.local", false},
        {"hub.local.", false},
        {"hub_1.local", false},
        {"hub local", false},
        {"hub:3777", false},
        {"::1", false},
        {"fe80::1", false},
        {"h\xC3\xBC" "b.local", false},
        {std::string(253, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."), true},
        {std::string(254, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."), false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_valid_hostname(text), ok) << text;
}

TEST(IsPrivateIpv4, KnowsTheThreeRanges) {
    // The rows sit on both sides of the range edges, such as 172.15 and 172.32 around 172.16 to
    // 172.31. Loopback and link-local addresses do not count as private.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.0.0.0", true},       {"10.255.255.255", true}, {"172.16.0.1", true},   {"172.31.255.1", true},
        {"172.32.0.1", false},    {"172.15.255.255", false}, {"192.168.0.1", true}, {"192.168.255.255", true},
        {"192.169.0.1", false},   {"127.0.0.1", false},      {"8.8.8.8", false},    {"0.0.0.0", false},
        {"11.0.0.1", false},      {"169.254.1.1", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_private_ipv4(asio::ip::make_address_v4(text)), ok) << text;
}

TEST(CollectPrivateIpv4, KeepsResolverOrderAndSkipsIpv6) {
    std::vector<asio::ip::tcp::endpoint> endpoints = {
        {asio::ip::make_address("8.8.8.8"), 1},
        {asio::ip::make_address("fd00::1"), 1},
        {asio::ip::make_address("192.168.1.9"), 1},
        {asio::ip::make_address("::ffff:10.0.0.1"), 1},
        {asio::ip::make_address("10.1.2.3"), 1},
    };
    auto got = collect_private_ipv4(endpoints);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to_string(), "192.168.1.9");
    EXPECT_EQ(got[1].to_string(), "10.1.2.3");
}

TEST(HostHeaderValue, WritesTheTypedHostAndPort) {
    EXPECT_EQ(host_header_value("hub.local", 3777), "hub.local:3777");
    // The port is written even when it is 80, and the host keeps its letter case.
    EXPECT_EQ(host_header_value("Hub.Local", 80), "Hub.Local:80");
}

TEST(IsIntegerEqual, OnlyPlainDigitsOfThatValueMatch) {
    // 18446744073709551623 is 2^64 + 7, which would come out as 7 if the digits were allowed to
    // wrap in 64 bits. Leading zeros are accepted, but a fraction, an exponent or a sign is not,
    // even where the value is equal.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"7", true},     {"07", true},   {"7.0", false}, {"7e0", false}, {"-7", false},
        {"+7", false},   {"8", false},   {"18446744073709551623", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(is_integer_equal(json::Value(json::Number{text}), 7), ok) << text;
    }
    EXPECT_FALSE(is_integer_equal(json::Value("7"), 7));
}

template <class T>
T run(asio::io_context& context, asio::awaitable<T> task) {
    // The task makes progress only inside context.run(), so get() has to come after it or it would
    // block forever. get() also rethrows what the task threw. A context stays stopped once run()
    // has returned, so each call needs a fresh one.
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return future.get();
}

TEST(ResolveHost, AnIpv4LiteralAnswersItself) {
    asio::io_context context;
    auto got = run(context, resolve_host("192.168.1.20", 3777, 1ms));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], asio::ip::tcp::endpoint(asio::ip::make_address("192.168.1.20"), 3777));
}

// The found address, or why there is none.
asio::awaitable<std::string> private_address_of(std::string host) {
    auto found = co_await resolve_private_ipv4(std::move(host), 80);
    if (found) co_return found->to_string();
    co_return found.error() == ResolveFailure::NotPrivate ? "not private" : "unresolved";
}

TEST(ResolvePrivateIpv4, AnswersAPrivateAddressOrWhyNot) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"10.1.2.3", "10.1.2.3"}, {"192.168.1.20", "192.168.1.20"}, {"8.8.8.8", "not private"},
        {"127.0.0.1", "not private"}};
    for (const auto& [host, expected] : cases) {
        asio::io_context context;
        EXPECT_EQ(run(context, private_address_of(host)), expected) << host;
    }
}

}  // namespace
}  // namespace tolven::import_common
