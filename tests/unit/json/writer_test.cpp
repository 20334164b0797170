/*
 * Checks the JSON writer's exact output, first for single strings and scalars appended to a
 * buffer, then for whole value trees. The write functions add to a string the caller owns, while
 * to_string returns a new one, so results are compared byte for byte. The last test builds a tree
 * too deep for recursion and takes it apart by hand before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"
#include "json/writer.hpp"

using namespace tolven::json;

namespace {

// Starts from an empty string, so the result is exactly what one write adds, quotes included.
std::string string_json(std::string_view text) {
    std::string out;
    write_string(out, text);
    return out;
}

}  // namespace

TEST(JsonWriterString, EscapesExactlyTheRequiredCharacters) {
    struct Case { std::string in, out; };
    // Quote, backslash and bytes below 0x20 are escaped. Five of the control bytes have short
    // forms and the others take four lower-case hex digits, so 0x1f ends in 001f. The NUL row
    // needs its length argument, since a C string would end before the byte.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00", 1), R"("\u0000")"},
        {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
        {"\x1a", R"("\u001a")"},
        {"\x7f", "\"\x7f\""},  // DEL is no control below U+0020
        {"a/b</script>", R"("a/b</script>")"},
        {"Wohnzimmer \xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Wohnzimmer \xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays unescaped
        {"x\ny\"z", R"("x\ny\"z")"},
    };
    for (const auto& c : cases) EXPECT_EQ(string_json(c.in), c.out) << c.in;
}

TEST(JsonWriterString, AppendsToWhatIsThere) {
    std::string out = "[";
    write_string(out, "a");
    out += ',';
    write_bool(out, false);
    out += ',';
    write_null(out);
    out += ',';
    write_unsigned(out, 18446744073709551615ull);
    out += ',';
    // Written as a subtraction because 9223372036854775808 does not fit a long long before the
    // minus is applied.
    write_signed(out, -9223372036854775807ll - 1);
    out += ',';
    write_bool(out, true);
    EXPECT_EQ(out, R"(["a",false,null,18446744073709551615,-9223372036854775808,true)");
}

// Insertion order does not show in the output: B (0x42) comes before a (0x61), and the key
// starting with 0xC3 comes after z. Numbers keep their text, so 21.50 keeps its zero and 1e3 is
// not expanded.
TEST(JsonWriterValue, CompactWithKeptNumbersAndKeysInByteOrder) {
    Object inner{{"b", Number{"21.50"}}, {"a", Number{"1e3"}}, {"B", Array{}}};
    Object outer{
        {"z", Value(Object{})},
        {"list", Array{Value(nullptr), Value(true), Value(false), Value("t\"x"), Value(Number::from_integer(-7))}},
        {"\xC3\xA9", Value(inner)},
        {"a\nkey", Value(Number::from_unsigned(0))},
    };
    EXPECT_EQ(to_string(Value(outer)),
              "{\"a\\nkey\":0,\"list\":[null,true,false,\"t\\\"x\",-7],\"z\":{},"
              "\"\xC3\xA9\":{\"B\":[],\"a\":1e3,\"b\":21.50}}");
}

TEST(JsonWriterValue, Scalars) {
    EXPECT_EQ(to_string(Value()), "null");
    EXPECT_EQ(to_string(Value(true)), "true");
    EXPECT_EQ(to_string(Value(Number{"-0.0e-5"})), "-0.0e-5");
    EXPECT_EQ(to_string(Value("\x1f")), R"("\u001f")");
    EXPECT_EQ(to_string(Value(Array{})), "[]");
    EXPECT_EQ(to_string(Value(Object{})), "{}");
}

TEST(JsonWriterValue, AppendsWithoutClearing) {
    std::string out = "x=";
    write_value(out, Value(Array{Value(Number{"1"}), Value(Array{Value(Number{"2"})})}));
    EXPECT_EQ(out, "x=[1,[2]]");
}

// Nesting far deeper than any call stack could follow is written without trouble.
TEST(JsonWriterValue, DeepNestingNeedsNoCallStack) {
    // Must be even: step 0 wraps null in an array and step 399999 wraps the rest in an object, so
    // the text is 200000 object-array pairs around null.
    constexpr std::size_t depth = 400000;
    Value root;
    for (std::size_t i = 0; i < depth; ++i) {
        if (i % 2 == 0) {
            Array a;  // not a braced list: that would copy the whole tree each time
            a.push_back(std::move(root));
            root = Value(std::move(a));
        } else {
            Object o;
            o.emplace("k", std::move(root));
            root = Value(std::move(o));
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < depth / 2; ++i) expected += "{\"k\":[";
    expected += "null";
    for (std::size_t i = 0; i < depth / 2; ++i) expected += "]}";
    // A plain comparison keeps a failure from printing two strings of 1.6 million characters each.
    EXPECT_TRUE(to_string(root) == expected);

    // Value's own destructor recurses, so the test takes its value apart level by level.
    while (true) {
        // Moving the child out first leaves the parent without its subtree, so the assignment to
        // root destroys one level and not the whole chain.
        Value next;
        if (Array* a = root.as_array(); a && !a->empty()) {
            next = std::move(a->front());
        } else if (Object* o = root.as_object(); o && !o->empty()) {
            next = std::move(o->begin()->second);
        } else {
            break;
        }
        root = std::move(next);
    }
}
