// Pure pieces of the session API: bearer parsing, the LAN prefix rules, the event frames, the query
// token, the WebSocket accept value, the mode's error line.

#include <gtest/gtest.h>

#include "server/lan_prefix.hpp"
#include "server/session_guards.hpp"
#include "server/websocket.hpp"

using namespace tolven;

// The scheme must be exactly "Bearer" followed by a blank; a tab or another letter case does not
// do. Outer blanks are dropped, inner ones stay, so "Bearer a b" gives "a b". A control or
// non-ASCII byte makes the whole value count as missing, and all failures share one 401 message.
TEST(BearerToken, Forms) {
    struct Case { std::optional<std::string> value; std::optional<std::string> token; };
    const Case cases[] = {
        {"Bearer abc", "abc"},
        {"  Bearer   abc  ", "abc"},
        {"Bearer a b", "a b"},
        {"bearer abc", std::nullopt},
        {"BEARER abc", std::nullopt},
        {"Bearer", std::nullopt},
        {"Bearer    ", std::nullopt},
        {"Bearer\tabc", std::nullopt},
        {"Basic abc", std::nullopt},
        {"Bearer ab\x01", std::nullopt},
        {"Bearer \xC3\xA9", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        http::Headers headers;
        if (c.value) headers.add("Authorization", *c.value);
        auto token = server::extract_bearer_token(headers);
        if (c.token) {
            ASSERT_TRUE(token.ok()) << *c.value;
            EXPECT_EQ(*token, *c.token);
        } else {
            ASSERT_FALSE(token.ok());
            EXPECT_EQ(token.error().status, 401);
            EXPECT_EQ(token.error().message, "Missing bridge session token");
        }
    }
}

TEST(LanPrefix, Rules) {
    struct Case { unsigned char a, b, c, d; std::optional<std::string> prefix; };
    const Case cases[] = {
        {192, 168, 1, 23, "192.168.1"},
        {10, 0, 0, 9, "10.0.0"},
        {100, 64, 1, 5, "100.64.1"},
        {169, 254, 3, 4, std::nullopt},
        {127, 0, 0, 1, std::nullopt},
        {0, 0, 0, 0, std::nullopt},
        {0, 0, 0, 1, "0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(server::lan_prefix_of(c.a, c.b, c.c, c.d), c.prefix);
}

// The cases sit on both sides of each change in length encoding: up to 125 in one byte, from 126
// in two more bytes, from 65536 in eight, high byte first. Headers with zero bytes need an
// explicit size, because a plain literal would end at the first zero.
TEST(WebSocket, FrameLengths) {
    struct Case { std::size_t length; std::string header; };
    const Case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        const std::string payload(c.length, 'x');
        const std::string frame = server::websocket_text_frame(payload);
        EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
        EXPECT_EQ(frame.size(), c.header.size() + c.length);
    }
}

// Key and result are the example pair of the WebSocket standard, so the hash and the Base64 step
// are checked against an outside reference.
TEST(WebSocket, AcceptValueOfTheSampleKey) {
    EXPECT_EQ(server::websocket_accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The name must match exactly and the value runs from the first "=", so "token=a=b" gives "a=b".
// An empty token is passed over in favour of a later one. Blanks are trimmed, but percent escapes
// stay undecoded.
TEST(WebSocket, TokenFromQuery) {
    struct Case { std::string query; std::optional<std::string> token; };
    const Case cases[] = {
        {"token=abc", "abc"},
        {"a=1&token=abc", "abc"},
        {"token=&token=abc", "abc"},
        {"token=%20x", "%20x"},
        {"token= abc ", "abc"},
        {"Token=abc", std::nullopt},
        {"token", std::nullopt},
        {"tokenabc&x=token=y", std::nullopt},
        {"token=a=b", "a=b"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server::token_from_query(c.query), c.token) << c.query;
}

