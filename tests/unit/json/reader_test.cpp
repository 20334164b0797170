/*
 * Tests the typed JSON reader through two sample records, and then its Path and number parsing
 * directly. A body goes to read_document, which calls a record function; that hands a shape to
 * read_record, and read_record calls back with a field index whenever a field's value is due. Both
 * helpers flatten the outcome to one string, so a table row can state the path, the message and
 * the position together. The two records differ on purpose: one has a required field and skips
 * unknown keys, the other has optional fields and refuses them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/reader.hpp"

using namespace tolven;
using namespace tolven::json;

namespace {

// A record of the kind other modules build on the generic machinery: one text field, unknown keys
// skipped, duplicates and missing fields refused, array form accepted.
struct Manifest {
    std::string adbRelativePath;
};

// With no second value the field is required: "{}" gives a missing field error.
constexpr FieldShape kManifestFields[] = {{"adbRelativePath"}};
// The name given here is what messages print, as in "expected struct PlatformToolsManifest"; the
// C++ type's name plays no part.
constexpr RecordShape kManifestShape{"PlatformToolsManifest", kManifestFields, UnknownKeys::Ignore};

ReadResult<Manifest> read_manifest(Reader& reader, Path& path) {
    Manifest manifest;
    // The callback ignores the field index because the shape has a single field. A second field
    // would need a branch on it, as in read_probe.
    auto status = read_record(reader, path, kManifestShape, [&](std::size_t, Reader& r, Path& p) {
        return read_string_into(r, p, manifest.adbRelativePath);
    });
    // On failure the partly filled manifest is dropped and only the error goes on to the caller.
    if (!status) return fail(std::move(status.error()));
    return manifest;
}

// A record with every field kind and unknown keys refused.
struct Probe {
    std::string name;
    // Needs an initial value because the field may be absent from the body, and then nothing
    // writes to it.
    std::uint16_t port = 0;
    std::vector<std::string> tags;
};

// The second value makes a field optional. The order matters three times: it sets the index the
// callback receives, the position in the array form, and the order of names in the unknown field
// message.
constexpr FieldShape kProbeFields[] = {{"name", true}, {"port", true}, {"tags", true}};
constexpr RecordShape kProbeShape{"Probe", kProbeFields, UnknownKeys::Refuse};

ReadResult<Probe> read_probe(Reader& reader, Path& path) {
    Probe probe;
    // The return type is spelled out because the branches return different things, a status, a
    // fail() result and {}, from which none could be deduced.
    auto status = read_record(reader, path, kProbeShape, [&](std::size_t field, Reader& r, Path& p) -> ReadStatus {
        if (field == 0) return read_string_into(r, p, probe.name);
        if (field == 1) return read_u16_into(r, p, probe.port);
        // Reached for index 2, the only one left. A new field needs its own branch before this
        // line, or its value would be read as tags.
        auto tags = read_list_of<std::string>(r, p, [](Reader& in, Path& at) { return read_string(in, at); });
        if (!tags) return fail(std::move(tags.error()));
        probe.tags = std::move(tags.value());
        return {};
    });
    if (!status) return fail(std::move(status.error()));
    return probe;
}

std::string manifest_error(std::string_view body) {
    auto result = read_document<Manifest>(body, read_manifest);
    // The prefix marks success and the path follows it, so one expected string covers both the
    // outcome and the value read.
    return result ? std::string("ok: ") + result->adbRelativePath : result.error().text();
}

std::string probe_error(std::string_view body) {
    auto result = read_document<Probe>(body, read_probe);
    // Success shows no values here; a test that cares what was stored has to call read_document
    // itself.
    return result ? std::string("ok") : result.error().text();
}

struct Case {
    std::string body;
    std::string text;
};

}  // namespace

TEST(JsonReaderSyntax, EveryMessageWithItsPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"adbRelativePath":"ab)", "adbRelativePath: EOF while parsing a string at line 1 column 22"},
        {R"({"adbRelativePath":"x")", "EOF while parsing an object at line 1 column 22"},
        {R"({"adbRelativePath":"x",)", "EOF while parsing a value at line 1 column 23"},
        {R"({"adbRelativePath" "x"})", "expected `:` at line 1 column 20"},
        {R"({"adbRelativePath":"x" "y"})", "expected `,` or `}` at line 1 column 24"},
        {R"({"adbRelativePath":})", "adbRelativePath: expected value at line 1 column 20"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"adbRelativePath":"x",})", "trailing comma at line 1 column 24"},
        {R"({"adbRelativePath":"x"} x)", "trailing characters at line 1 column 25"},
        {R"(["x",])", "trailing comma at line 1 column 6"},
        {R"(["x" "y"])", "trailing characters at line 1 column 6"},
        {R"({"adbRelativePath":"\q"})", "adbRelativePath: invalid escape at line 1 column 22"},
        {R"({"adbRelativePath":"\u12G4"})", "adbRelativePath: invalid escape at line 1 column 26"},
        {R"({"adbRelativePath":"\u12)", "adbRelativePath: EOF while parsing a string at line 1 column 24"},
        {"{\"adbRelativePath\":\"\xff\"}", "adbRelativePath: invalid unicode code point at line 1 column 22"},
        {"{\"adbRelativePath\":\"\xed\xa0\x80\"}", "adbRelativePath: invalid unicode code point at line 1 column 24"},
        {"{\"adbRelativePath\":\"a\tb\"}",
         "adbRelativePath: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {"{\"adbRelativePath\":\"a\nb\"}",
         "adbRelativePath: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"({"adbRelativePath":"\uDC00"})", "adbRelativePath: lone leading surrogate in hex escape at line 1 column 26"},
        {R"({"adbRelativePath":"\uD800\u0041"})",
         "adbRelativePath: lone leading surrogate in hex escape at line 1 column 32"},
        {R"({"adbRelativePath":"\uD800x"})", "adbRelativePath: unexpected end of hex escape at line 1 column 27"},
        {"{\"adbRelativePath\":\"\xc3\"}", "adbRelativePath: invalid unicode code point at line 1 column 22"},
        {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_error(c.body), c.text) << c.body;
}

TEST(JsonReaderSyntax, NumbersAndListsOfTypedFields) {
    // The value starts at column 9, after the eight bytes of {"port":. In 12a the number ends
    // cleanly at 12, so the stray letter is the object's error and carries no path. An index joins
    // the path once an element is being read: "tags[0]" for a bad first element, but plain "tags"
    // for a trailing comma.
    const Case cases[] = {
        {R"({"port":01})", "port: invalid number at line 1 column 10"},
        {R"({"port":-})", "port: invalid number at line 1 column 10"},
        {R"({"port":-)", "port: EOF while parsing a value at line 1 column 9"},
        {R"({"port":1.})", "port: invalid number at line 1 column 11"},
        {R"({"port":1.)", "port: EOF while parsing a value at line 1 column 10"},
        {R"({"port":1e})", "port: invalid number at line 1 column 11"},
        {R"({"port":1e)", "port: EOF while parsing a value at line 1 column 10"},
        {R"({"port":1e400})", "port: number out of range at line 1 column 13"},
        {R"({"port":-1e400})", "port: number out of range at line 1 column 14"},
        {R"({"port":1e99999999999})", "port: number out of range at line 1 column 20"},
        {R"({"port":12a})", "expected `,` or `}` at line 1 column 11"},
        {R"({"tags":["a" "b"]})", "tags: expected `,` or `]` at line 1 column 14"},
        {R"({"tags":["a",]})", "tags: trailing comma at line 1 column 14"},
        {R"({"tags":["a")", "tags: EOF while parsing a list at line 1 column 12"},
        {R"({"tags":["a",)", "tags: EOF while parsing a value at line 1 column 13"},
        {R"({"tags":[,]})", "tags[0]: expected value at line 1 column 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_error(c.body), c.text) << c.body;
}

TEST(JsonReaderSyntax, ErrorsAreClassifiedAsSyntaxOrShape) {
    // 1e400 fits no double and counts as a syntax error, while 1e40 below is a readable number of
    // the wrong kind for the field, which makes it a shape error.
    auto syntax = read_document<Probe>(R"({"port":1e400})", read_probe);
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().is_syntax());
    auto shape = read_document<Probe>(R"({"port":1e40})", read_probe);
    ASSERT_FALSE(shape);
    EXPECT_FALSE(shape.error().is_syntax());
    auto eof = read_document<Probe>(R"({"port":)", read_probe);
    ASSERT_FALSE(eof);
    EXPECT_TRUE(eof.error().is_syntax());
}

TEST(JsonReaderU16, BoundariesAndDescriptions) {
    struct U16Case {
        std::string value;
        std::string text;  // "ok" or the error text
    };
    // A plain integer that fits 64 bits but not u16 is an invalid value. A fraction, an exponent
    // or a larger magnitude makes it floating point, and so an invalid type, even for 1e2. Thus
    // 18446744073709551615 is still an integer and the next number up is not. -0 is floating point
    // because an integer cannot hold its sign. Too small a number, 1e-400, becomes 0.0 instead of
    // failing. Arrays and objects are reported before their bracket is read, so the column stays
    // at 8.
    const U16Case cases[] = {
        {"0", "ok"},
        {"65535", "ok"},
        {" 80 ", "ok"},
        {"65536", "port: invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {"18446744073709551615", "port: invalid value: integer `18446744073709551615`, expected u16 at line 1 column 28"},
        {"-1", "port: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {"-9223372036854775808",
         "port: invalid value: integer `-9223372036854775808`, expected u16 at line 1 column 28"},
        {"-0", "port: invalid type: floating point `-0.0`, expected u16 at line 1 column 10"},
        {"1.0", "port: invalid type: floating point `1.0`, expected u16 at line 1 column 11"},
        {"1.5", "port: invalid type: floating point `1.5`, expected u16 at line 1 column 11"},
        {"1e2", "port: invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
        {"25E-1", "port: invalid type: floating point `2.5`, expected u16 at line 1 column 13"},
        {"1e-400", "port: invalid type: floating point `0.0`, expected u16 at line 1 column 14"},
        {"18446744073709551616",
         "port: invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 28"},
        {"-9223372036854775809",
         "port: invalid type: floating point `-9223372036854776000.0`, expected u16 at line 1 column 28"},
        {R"("80")", "port: invalid type: string \"80\", expected u16 at line 1 column 12"},
        {"true", "port: invalid type: boolean `true`, expected u16 at line 1 column 12"},
        {"false", "port: invalid type: boolean `false`, expected u16 at line 1 column 13"},
        {"null", "port: invalid type: null, expected u16 at line 1 column 12"},
        {"[1]", "port: invalid type: sequence, expected u16 at line 1 column 8"},
        {"{}", "port: invalid type: map, expected u16 at line 1 column 8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_error("{\"port\":" + c.value + "}"), c.text) << c.value;
    }
    // The rows above see only "ok"; this checks that the largest value is also stored intact.
    auto top = read_document<Probe>(R"({"port":65535})", read_probe);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->port, 65535);
}

TEST(JsonReaderDescriptions, FloatsAndStringsAsTheWebAppSeesThem) {
    EXPECT_EQ(found::floating(1.5), "floating point `1.5`");
    EXPECT_EQ(found::floating(-0.0), "floating point `-0.0`");
    EXPECT_EQ(found::floating(0.1), "floating point `0.1`");
    // Floats are written without an exponent however small or large they are, and whole ones end
    // in ".0".
    EXPECT_EQ(found::floating(1e-7), "floating point `0.0000001`");
    EXPECT_EQ(found::floating(123.456), "floating point `123.456`");
    EXPECT_EQ(found::floating(1e40), "floating point `10000000000000000000000000000000000000000.0`");
    // The text holds a backslash followed by the letter t and then a real tab, which must come out
    // differently: \\t and \t. The NUL is appended as a counted character, since a plain C string
    // would end at it.
    EXPECT_EQ(found::string(std::string("q\"b\\t\tn\nr\r\x01\x7f", 12) + std::string(1, '\0')),
              R"(string "q\"b\\t\tn\nr\r\u{1}\u{7f}\0")");
    // Printable characters such as é and the single quote stay as they are, but a combining
    // accent, a zero-width space and a no-break space are escaped, as they would be hard to see in
    // a message.
    EXPECT_EQ(found::string("caf\xC3\xA9 e\xCC\x81 \xE2\x80\x8B \xC2\xA0 '"),
              "string \"caf\xC3\xA9 e\\u{301} \\u{200b} \\u{a0} '\"");
    EXPECT_EQ(found::integer(std::uint64_t{5}), "integer `5`");
    EXPECT_EQ(found::integer(std::int64_t{-5}), "integer `-5`");
}

TEST(JsonReaderRecord, ObjectAndArrayFormsOfAManifest) {
    const Case cases[] = {
        {R"({"adbRelativePath":"platform-tools/adb"})", "ok: platform-tools/adb"},
        {R"( ["platform-tools/adb"] )", "ok: platform-tools/adb"},
        {R"({"a\u0064bRelativePath":"x"})", "ok: x"},
        {R"({"x":[1,{"y":null}],"adbRelativePath":"adb","z":"\ud800"})", "ok: adb"},
        {"{\"x\":\"\xff\",\"adbRelativePath\":\"a\"}", "x: invalid unicode code point at line 1 column 8"},
        {R"({"adbrelativepath":"x"})", "missing field `adbRelativePath` at line 1 column 23"},
        {"{}", "missing field `adbRelativePath` at line 1 column 2"},
        {"[]", "invalid length 0, expected struct PlatformToolsManifest with 1 element at line 1 column 2"},
        {R"(["a","b"])", "trailing characters at line 1 column 6"},
        {R"({"adbRelativePath":"a","adbRelativePath":"a"})", "duplicate field `adbRelativePath` at line 1 column 40"},
        {R"({"adbRelativePath":"a","adbRelativePath" :"b"})",
         "duplicate field `adbRelativePath` at line 1 column 41"},
        {R"("adb")", "invalid type: string \"adb\", expected struct PlatformToolsManifest at line 1 column 5"},
        {"7", "invalid type: integer `7`, expected struct PlatformToolsManifest at line 1 column 1"},
        {"null", "invalid type: null, expected struct PlatformToolsManifest at line 1 column 4"},
        {"{\n  \"adbRelativePath\": 5\n}", "adbRelativePath: invalid type: integer `5`, expected a string at line 2 column 22"},
        {R"([5])", "[0]: invalid type: integer `5`, expected a string at line 1 column 2"},
        {R"({"x":1.,"adbRelativePath":"a"})", "x: invalid number at line 1 column 8"},
        {R"({"x":-,"adbRelativePath":"a"})", "x: invalid number at line 1 column 7"},
        {R"({"x":[1 2]})", "x: expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a" 1}})", "x: expected `:` at line 1 column 11"},
        {R"({"x":{1:1}})", "x: key must be a string at line 1 column 7"},
        {R"({"x":"\u12"})", "x: invalid escape at line 1 column 12"},
        {R"({"x":nul})", "x: expected ident at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_error(c.body), c.text) << c.body;
}

TEST(JsonReaderRecord, SkipsLargeNumbersAndDeepValuesWithoutRecursion) {
    // A skipped number is checked for form but not for range, so 1e400 passes here and fails in a
    // typed field.
    EXPECT_EQ(manifest_error(R"({"x":1e400,"y":-123456789012345678901234567890.5e-99999,"adbRelativePath":"a"})"),
              "ok: a");

    // Far more levels than parse_value allows by default: skipping has no such limit, and one call
    // per level could exhaust the stack.
    const std::size_t depth = 1'000'000;
    std::string deep = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"adbRelativePath\":\"a\"}";
    EXPECT_EQ(manifest_error(deep), "ok: a");

    std::string deep_objects = "{\"x\":";
    for (std::size_t i = 0; i < depth; ++i) deep_objects += "{\"k\":";
    deep_objects += "0" + std::string(depth, '}') + ",\"adbRelativePath\":\"b\"}";
    EXPECT_EQ(manifest_error(deep_objects), "ok: b");

    std::string cut = "{\"x\":" + std::string(depth, '[');
    // The five bytes of {"x": come before the brackets, hence depth + 5. The path stops at x,
    // since nesting inside a skipped value is not recorded.
    EXPECT_EQ(manifest_error(cut), "x: EOF while parsing a list at line 1 column " + std::to_string(depth + 5));
}

TEST(JsonReaderRecord, UnknownKeysRefusedWithTheKeyInPathAndMessage) {
    // The key is refused before its value is read: column 18 is the space after "zz", and the
    // colon is still ahead.
    EXPECT_EQ(probe_error(R"({"name":"a", "zz" : 1})"),
              "zz: unknown field `zz`, expected one of `name`, `port`, `tags` at line 1 column 18");
    EXPECT_EQ(probe_error(R"({"tags":["a",5]})"), "tags[1]: invalid type: integer `5`, expected a string at line 1 column 14");
    EXPECT_EQ(probe_error(R"({"tags":"a"})"), "tags: invalid type: string \"a\", expected a sequence at line 1 column 11");
    EXPECT_EQ(probe_error(R"({"tags":["a","b"],"name":"n","port":1})"), "ok");
    // The array form takes the fields in shape order: name, port, tags.
    EXPECT_EQ(probe_error(R"(["n",1,["a"]])"), "ok");
    // With no keys in the text, the path consists of positions: the third field, then its second
    // element.
    EXPECT_EQ(probe_error(R"(["n",1,["a",{}]])"), "[2][1]: invalid type: map, expected a string at line 1 column 12");
}

TEST(JsonReaderPath, WritesKeysIndexesAndUnreadKeys) {
    Path path;
    // An empty path counts as only unknown, just like one that holds nothing but an unread key.
    EXPECT_TRUE(path.only_unknown());
    path.push_index(4);
    path.push_key("programIds");
    path.push_index(0);
    // A dot separates a key from what precedes it; an index gets none, and neither does a key at
    // the start.
    EXPECT_EQ(path.to_string(), "[4].programIds[0]");
    Path nested;
    nested.push_key("selection");
    nested.push_key("devices");
    nested.push_index(1);
    nested.push_key("address");
    EXPECT_EQ(nested.to_string(), "selection.devices[1].address");
    Path unknown;
    unknown.push_unknown();
    EXPECT_TRUE(unknown.only_unknown());
    unknown.push_key("a");
    EXPECT_EQ(unknown.to_string(), "?.a");
}

TEST(JsonReaderNumbers, TypedNumbersKeepTheirKind) {
    struct NumberCase {
        std::string text;
        ParsedNumber expected;
    };
    // The kind is part of what is compared: unsigned for plain integers, signed for negative ones,
    // double for the rest. So 2.5e3 stays a double though it is whole. 4e-320 lies below the
    // normal range of a double and must not turn into zero.
    const NumberCase cases[] = {
        {"0", ParsedNumber{std::uint64_t{0}}},
        {"18446744073709551615", ParsedNumber{std::uint64_t{18446744073709551615ULL}}},
        {"-5", ParsedNumber{std::int64_t{-5}}},
        {"-0", ParsedNumber{-0.0}},
        {"2.5e3", ParsedNumber{2500.0}},
        {"4e-320", ParsedNumber{4e-320}},
    };
    for (const auto& c : cases) {
        Reader reader(c.text);
        bool positive = c.text[0] != '-';
        // parse_number expects the minus sign to be consumed already and learns of it only through
        // the flag, so the sign is dropped first.
        if (!positive) reader.discard();
        auto n = reader.parse_number(positive);
        ASSERT_TRUE(n) << c.text;
        EXPECT_EQ(n.value(), c.expected) << c.text;
    }
}
