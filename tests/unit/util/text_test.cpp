#include <gtest/gtest.h>

#include "util/text.hpp"

using namespace tolven::text;

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        // A truncated three-byte sequence is one maximal subpart, so one replacement.
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
        // Overlong and surrogate lead bytes are invalid on their own; each byte is a subpart.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Trim, UsesUnicodeWhiteSpace) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"  a b \t", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},         // U+00A0 and U+3000
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},     // U+200B is not white space
        {"\xC2\x85y\xE2\x80\xA8", "y"},         // U+0085 and U+2028
        {"\n\r\v\f", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Lines, StripsCarriageReturns) {
    auto l = lines("a\r\nb\n\nc");
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "a");
    EXPECT_EQ(l[1], "b");
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], "c");
    EXPECT_EQ(lines("x\n").size(), 1u);
}
