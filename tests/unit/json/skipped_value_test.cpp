// Values that a record skips are still held to the JSON grammar: a skipped string must be UTF-8, as a
// string that is read must be.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"

namespace {

using namespace tolven::json;

TEST(SkippedValue, StringMustBeUtf8) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"\"plain\"", true},
        {"\"caf\xc3\xa9 \\u00e9\"", true},
        {"\"\\ud800\"", true},  // a lone surrogate escape is grammatical; only reading it refuses it
        {"\"\xff\"", false},
        {"\"ok\\n\xc3\"", false},      // a character cut short before the end
        {"\"\xed\xa0\x80\"", false},   // an encoded surrogate
        {"[\"a\", {\"k\": \"\xc0\xaf\"}]", false},  // an overlong encoding, nested
        {"{\"\xfe\": 1}", false},      // a key of a skipped object
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        const Path path;
        const auto skipped = skip_value(reader, path);
        EXPECT_EQ(skipped.ok(), c.accepted) << c.text;
        if (!c.accepted && !skipped.ok()) {
            EXPECT_TRUE(skipped.error().is_syntax()) << c.text;
            EXPECT_NE(skipped.error().text().find("invalid unicode code point"), std::string::npos)
                << skipped.error().text();
        }
    }
}

}  // namespace
