// The strict dotted-quad form and the private IPv4 rule.

#include "util/ipv4.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tolven::util::parse_dotted_ipv4;

TEST(ParseDottedIpv4, TakesFourPlainDecimalOctetsOnly) {
    const struct {
        const char* text;
        std::optional<std::string> address;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"}, {"0.0.0.0", "0.0.0.0"}, {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.256", std::nullopt},     {"10.0.0.01", std::nullopt}, {"10.0.0", std::nullopt},
        {"10.0.0.1.2", std::nullopt},     {"10..0.1", std::nullopt},   {"10.0.0.1.", std::nullopt},
        {".10.0.0.1", std::nullopt},      {"+10.0.0.1", std::nullopt}, {"10.0.0.1 ", std::nullopt},
        {"1000.0.0.1", std::nullopt},     {"", std::nullopt},          {"a.b.c.d", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_dotted_ipv4(c.text);
        EXPECT_EQ(got ? std::optional<std::string>(got->to_string()) : std::nullopt, c.address) << c.text;
    }
}

}  // namespace
