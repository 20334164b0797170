/*
 * Exercises parse_value, which turns a whole JSON text into a Value tree or an error string that
 * ends in a line and column. The tests first look at what a successful parse keeps, then compare
 * exact error texts for malformed input, and last probe the nesting limit from both sides. Since
 * messages are compared whole, a change in wording or in the moment an error is raised shows up
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/parse.hpp"
#include "json/value.hpp"

using namespace tolven::json;

namespace {

// The value must hold a number, as the result of as_number() is dereferenced without a check.
const std::string& number_text(const Value& value) { return value.as_number()->text; }

}  // namespace

TEST(JsonParseValue, NumbersKeepTheTextTheyArrivedIn) {
    // Converting to a machine number would lose something in these: the final zero of 21.50, the
    // spelling of 1E+2, and the value of 1e400, which is beyond a double.
    auto value = parse_value(R"({"a":21.50,"b":1e3,"c":-0,"d":1E+2,"e":1e400,"f":123456789012345678901234567890})");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(number_text(*value->find("a")), "21.50");
    EXPECT_EQ(number_text(*value->find("b")), "1e3");
    EXPECT_EQ(number_text(*value->find("c")), "-0");
    EXPECT_EQ(number_text(*value->find("d")), "1E+2");
    EXPECT_EQ(number_text(*value->find("e")), "1e400");
    EXPECT_EQ(number_text(*value->find("f")), "123456789012345678901234567890");
}

TEST(JsonParseValue, BuildsEveryKindAndKeepsTheLastOfADuplicateKey) {
    auto value = parse_value(" {\"z\":[true,false,null,\"s\\u00e9\",{}],\"a\":1,\"a\":{\"k\":[]}} \r\n\t");
    ASSERT_TRUE(value) << value.error();
    const Object& object = *value->as_object();
    // Three members are written but "a" appears twice, so two remain. Stopping here on a mismatch
    // also keeps begin() from being dereferenced on an empty object.
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->first, "a");  // byte order
    // The second "a" replaces the first whole: the result is the object, with no trace of the 1.
    EXPECT_EQ(object.at("a"), Value(Object{{"k", Value(Array{})}}));
    const Array& z = *object.at("z").as_array();
    ASSERT_EQ(z.size(), 5u);
    EXPECT_EQ(z[0], Value(true));
    EXPECT_EQ(z[1], Value(false));
    EXPECT_TRUE(z[2].is_null());
    EXPECT_EQ(z[3], Value("s\xC3\xA9"));
    EXPECT_EQ(z[4], Value(Object{}));
}

TEST(JsonParseValue, TopLevelScalars) {
    EXPECT_EQ(parse_value("\"x\"").value(), Value("x"));
    EXPECT_EQ(parse_value(" 5 ").value(), Value(Number{"5"}));
    EXPECT_EQ(parse_value("true").value(), Value(true));
    EXPECT_TRUE(parse_value("null").value().is_null());
}

TEST(JsonParseValue, RefusesMalformedDocumentsWithThePosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:1}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1ex", "invalid number at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
    };
    for (const auto& c : cases) {
        auto value = parse_value(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error(), c.error) << c.text;
    }
}

TEST(JsonParseValue, DepthIsCapped) {
    EXPECT_TRUE(parse_value("[[[]]]", 3));
    // Arrays and objects draw on the same limit: array, object, array makes three levels.
    EXPECT_TRUE(parse_value("[{\"a\":[]}]", 3));
    auto deep = parse_value("[[[[]]]]", 3);
    ASSERT_FALSE(deep);
    // The error comes at the opening bracket that goes one level too deep, here the fourth, before
    // anything inside it is read.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 4");
    auto objects = parse_value("{\"a\":{\"b\":{\"c\":{}}}}", 3);
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error(), "recursion limit exceeded at line 1 column 16");

    const std::size_t depth = 1'000'000;
    auto hostile = parse_value(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_FALSE(hostile);
    // Column 129 is the first bracket past 128 levels. The number is written out, so a new default
    // limit needs a new text here.
    EXPECT_EQ(hostile.error(), "recursion limit exceeded at line 1 column 129");
    // Built from the constant, this follows the limit and shows that the limit itself is still
    // allowed.
    std::string at_limit = std::string(Reader::kDefaultMaxDepth, '[') + std::string(Reader::kDefaultMaxDepth, ']');
    EXPECT_TRUE(parse_value(at_limit));
}
