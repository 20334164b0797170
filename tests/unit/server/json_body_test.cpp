/*
 * Fixes how read_json_body turns a content type and a body into a typed request or an ApiError,
 * down to the wording and the column of each message. Refusals have a fixed order: first the media
 * type (415), then the size (413), then the JSON itself. Text that isn't valid JSON gives 400,
 * valid JSON of the wrong shape gives 422. Most checks go through one helper that turns success
 * into a marker value, so accepted and refused bodies fit in the same table. Requests may come as
 * objects or as arrays in field order, and both forms are covered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "server/json_body.hpp"

using namespace tolven;
using namespace tolven::records;
using namespace tolven::server;

namespace tolven::server {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in a namespace tied to
// the argument's type. Without it a failed comparison would print raw bytes instead of status and
// message.
void PrintTo(const ApiError& r, std::ostream* os) { *os << r.status << " " << r.message; }
}  // namespace tolven::server

namespace {

constexpr std::string_view kJson = "application/json";

// T can't be deduced from the arguments and is named at each call. Leaving out content_type means
// a valid JSON header, while passing std::nullopt means that the request has no such header.
template <class T>
ApiError rejection(std::string_view body, std::optional<std::string_view> content_type = kJson) {
    auto result = read_json_body<T>(content_type, body);
    // This pair is a marker of these tests and not a reply of the reader. It has to equal
    // kAccepted, or every accepted row fails.
    if (result) return ApiError{200, "accepted"};
    return result.error();
}

// Valid JSON that doesn't fit the request type. The helper adds only the status and the common
// prefix; path, cause and position are spelled out by the caller.
ApiError shape(std::string text) { return {422, std::string(kJsonShapePrefix) + text}; }
// Text that can't be read as JSON, including input that ends early and bytes after the value.
ApiError syntax(std::string text) { return {400, std::string(kJsonSyntaxPrefix) + text}; }
const ApiError kAccepted{200, "accepted"};

// The column just after the first occurrence of `needle` in a one-line body.
std::string column_after(std::string_view body, std::string_view needle) {
    // find counts from 0 and the reader's columns from 1, so offset plus length is the column of
    // the needle's last character. In {"x":1} the needle "x" with its quotes starts at offset 1
    // and has 3 characters, which gives column 4, its closing quote. The needle has to occur in
    // the body, and its first occurrence has to be the wanted one.
    return std::to_string(body.find(needle) + needle.size());
}

const std::string kSymconBody = R"({"host":"h","port":1,"email":"e","password":"p"})";
// Has 32 characters. The size test pads it, and a row below counts on the length: after one blank,
// a second value starts in column 34.
const std::string kConnectBody = R"({"id":"vx24-usb-1","serial":"1"})";

}  // namespace

// Accepted are application/json and application types whose subtype ends in "+json" with something
// before the plus, in any letter case. The parameters must be well formed too: "charset" without a
// value or with an open quote is refused, whereas a lone ";" at the end passes.
TEST(RequestBodyContentType, OnlyJsonMediaTypesPass) {
    struct Case {
        std::optional<std::string_view> content_type;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"APPLICATION/JSON;CHARSET=UTF-8", true},
        {"Application/Json", true},
        {"application/vnd.api+json", true},
        {"application/ld+JSON; profile=\"x y\"", true},
        {"application/json;", true},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/xml", false},
        {"application/+json", false},
        // The suffix is what follows the last "+".
        {"application/vnd.x+json", true},
        {"application/json+xml", false},
        {"application/x+json+xml", false},
        {"application/json+", false},
        {"application/", false},
        {"/json", false},
        {"application", false},
        {"application/json;charset", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json\x01", false},
        {"application/json; charset=\xC3\xA9", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The body is valid in every row, so only the content type can decide the result.
        auto result = rejection<ConnectDeviceRequest>(kConnectBody, c.content_type);
        if (c.accepted) {
            EXPECT_EQ(result, kAccepted) << c.content_type.value_or("(none)");
        } else {
            EXPECT_EQ(result, (ApiError{415, "Expected request with `Content-Type: application/json`"}))
                << c.content_type.value_or("(none)");
        }
    }
}

TEST(RequestBodySize, LimitIsTwoMebibytes) {
    EXPECT_EQ(kMaxJsonBodyBytes, 2'097'152u);
    // Trailing blanks are valid JSON whitespace, so padding reaches the limit without changing the
    // request: 2097152 - 32 = 2097120 blanks. The limit is inclusive; one more byte gives 413.
    std::string at_limit = kConnectBody + std::string(kMaxJsonBodyBytes - kConnectBody.size(), ' ');
    EXPECT_EQ(rejection<ConnectDeviceRequest>(at_limit), kAccepted);
    std::string over = at_limit + " ";
    EXPECT_EQ(rejection<ConnectDeviceRequest>(over),
              (ApiError{413, "Failed to buffer the request body: length limit exceeded"}));
    // The content type is checked first.
    EXPECT_EQ(rejection<ConnectDeviceRequest>(over, std::nullopt).status, 415);
}

// Shows which error wins and where it is placed. This type ignores unknown keys, but not repeated
// ones, even if both values are equal.
TEST(RequestBodyConnect, ShapesAndRefusals) {
    struct Case {
        std::string body;
        ApiError expected;
    };
    // Reading stops at the first problem from the left. {"id":5,"serial": is cut off, yet the
    // answer is the 422 for the 5 in column 7, since the end is never reached. A missing field is
    // noticed only at the closing brace, column 10 for {"id":"a"}. An array that is too short is a
    // shape error, but one that is too long is a syntax error at the first surplus element.
    const Case cases[] = {
        {kConnectBody, kAccepted},
        {R"({"id":"a","serial":"s","extra":{"deep":[1,2,{"x":null}]}})", kAccepted},
        {R"(["a","s"])", kAccepted},
        {"", syntax("EOF while parsing a value at line 1 column 0")},
        {R"({"id":"a"})", shape("missing field `serial` at line 1 column 10")},
        {"{}", shape("missing field `id` at line 1 column 2")},
        {R"({"id":"a","id":"a","serial":"s"})", shape("duplicate field `id` at line 1 column 14")},
        {R"({"id":5,"serial":"s"})", shape("id: invalid type: integer `5`, expected a string at line 1 column 7")},
        {R"({"id":5,"serial":)", shape("id: invalid type: integer `5`, expected a string at line 1 column 7")},
        {R"(["a"])", shape("invalid length 1, expected struct ConnectDeviceRequest with 2 elements at line 1 column 5")},
        {R"(["a","b","c"])", syntax("trailing characters at line 1 column 10")},
        {R"("a")", shape("invalid type: string \"a\", expected struct ConnectDeviceRequest at line 1 column 3")},
        {"5", shape("invalid type: integer `5`, expected struct ConnectDeviceRequest at line 1 column 1")},
        {"true", shape("invalid type: boolean `true`, expected struct ConnectDeviceRequest at line 1 column 4")},
        {"null", shape("invalid type: null, expected struct ConnectDeviceRequest at line 1 column 4")},
        {kConnectBody + " {}", syntax("trailing characters at line 1 column 34")},
        {kConnectBody + " \r\n\t", kAccepted},
        {R"({"id":"a","serial":"s\q"})", syntax("serial: invalid escape at line 1 column 23")},
        {R"({"id":"a" "serial":"s"})", syntax("expected `,` or `}` at line 1 column 11")},
        {R"({"id":"a",)", syntax("EOF while parsing a value at line 1 column 10")},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection<ConnectDeviceRequest>(c.body), c.expected) << c.body;

    auto request = read_json_body<ConnectDeviceRequest>(kJson, R"({"serial":"s\u00e9","id":"a\n"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request.value(), (ConnectDeviceRequest{"a\n", "s\xC3\xA9"}));
}

// Array elements are matched by position: source, subnetPrefix, from, to. The extra "hint" key
// shows that this type ignores unknown keys as well.
TEST(RequestBodyDiscovery, FieldsInBothForms) {
    auto object = read_json_body<DiscoveryRequest>(
        kJson, R"({"source":"all","subnetPrefix":"192.168.1","from":1,"to":254,"hint":true})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object.value(), (DiscoveryRequest{"all", "192.168.1", 1, 254}));
    // 0 and 65535 are both accepted: the reader checks only that the numbers fit in 16 bits and
    // leaves any narrower range to its caller.
    auto array = read_json_body<DiscoveryRequest>(kJson, R"(["roku","10.0.0",0,65535])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array.value(), (DiscoveryRequest{"roku", "10.0.0", 0, 65535}));
    EXPECT_EQ(rejection<DiscoveryRequest>(R"(["roku","10.0.0",0])"),
              shape("invalid length 3, expected struct DiscoveryRequest with 4 elements at line 1 column 19"));
    EXPECT_EQ(rejection<DiscoveryRequest>(R"({"source":"a","subnetPrefix":"b","from":-1,"to":2})"),
              shape("from: invalid value: integer `-1`, expected u16 at line 1 column 42"));
}

// The request is refused for any port that isn't written as a plain integer from 0 to 65535,
// whatever its numeric value.
TEST(RequestBodySymcon, PortAndUnknownKeys) {
    struct Case {
        std::string port;
        ApiError expected;
    };
    // The port text starts in column 20, and the error names its last character: 65536 ends in
    // column 24. 8e1 equals 80 but counts as floating point because of its form, and so does -0. A
    // number too large for a double, 1e400, is a syntax error, although its message still has the
    // "port: " path.
    const Case cases[] = {
        {"65535", kAccepted},
        {"0", kAccepted},
        {"65536", shape("port: invalid value: integer `65536`, expected u16 at line 1 column 24")},
        {"-1", shape("port: invalid value: integer `-1`, expected u16 at line 1 column 21")},
        {"80.5", shape("port: invalid type: floating point `80.5`, expected u16 at line 1 column 23")},
        {"8e1", shape("port: invalid type: floating point `80.0`, expected u16 at line 1 column 22")},
        {"-0", shape("port: invalid type: floating point `-0.0`, expected u16 at line 1 column 21")},
        {"\"80\"", shape("port: invalid type: string \"80\", expected u16 at line 1 column 23")},
        {"1e400", syntax("port: number out of range at line 1 column 24")},
    };
    for (const auto& c : cases) {
        // The port goes in as raw text, so that a row can also supply a quoted string.
        std::string body = R"({"host":"h","port":)" + c.port + R"(,"email":"e","password":"p"})";
        EXPECT_EQ(rejection<SymconRequest>(body), c.expected) << body;
    }

    auto request = read_json_body<SymconRequest>(kJson, kSymconBody);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.value(), (SymconRequest{"h", 1, "e", "p"}));

    // Here an unknown key is an error, raised at the key's closing quote, column 51, before its
    // value is read. The same extra key is accepted for ConnectDeviceRequest below.
    std::string extra = R"({"host":"h","port":1,"email":"e","password":"p","x":1})";
    EXPECT_EQ(rejection<SymconRequest>(extra),
              shape("x: unknown field `x`, expected one of `host`, `port`, `email`, `password` at line 1 column 51"));
    EXPECT_EQ(rejection<ConnectDeviceRequest>(R"({"id":"a","serial":"s","x":1})"), kAccepted);
    EXPECT_EQ(rejection<SymconRequest>(R"(["h",1,"e"])"),
              shape("invalid length 3, expected struct Request with 4 elements at line 1 column 11"));
}

TEST(RequestBodyOpenccu, SelectionFormsAndPaths) {
    // An object left open on purpose: each use appends a tail with the closing brace, with or
    // without a selection.
    const std::string head = R"({"host":"h","port":1,"username":"u","password":"p")";
    auto without = read_json_body<OpenccuRequest>(kJson, head + "}");
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->selection);
    auto null = read_json_body<OpenccuRequest>(kJson, head + R"(,"selection":null})");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->selection);

    // Arrays and objects can be mixed at each level. The first device is an array, interface
    // before address; the second is an object with its keys the other way round, and both must
    // give the same kind of key.
    auto nested = read_json_body<OpenccuRequest>(
        kJson, R"(["h",1,"u","p",[[["HmIP-RF","000A"],{"address":"B","interface":"BidCos-RF"}],["7","8"]]])");
    ASSERT_TRUE(nested);
    ASSERT_TRUE(nested->selection);
    EXPECT_EQ(nested->selection->devices,
              (std::vector<DeviceKey>{{"HmIP-RF", "000A"}, {"BidCos-RF", "B"}}));
    EXPECT_EQ(nested->selection->programIds, (std::vector<std::string>{"7", "8"}));
    auto array_null = read_json_body<OpenccuRequest>(kJson, R"(["h",1,"u","p",null])");
    ASSERT_TRUE(array_null);
    EXPECT_FALSE(array_null->selection);

    // In an object the selection may be missing, but an array needs all five elements, with null
    // standing for no selection.
    EXPECT_EQ(rejection<OpenccuRequest>(R"(["h",1,"u","p"])"),
              shape("invalid length 4, expected struct Request with 5 elements at line 1 column 15"));

    // The first device is valid, so the path has to show index 1. This proves that the index
    // counts elements and is not fixed at 0.
    std::string extra_key = head + R"(,"selection":{"devices":[{"interface":"a","address":"b"},)" +
                            R"({"interface":"a","address":"b","x":1}],"programIds":[]}})";
    EXPECT_EQ(rejection<OpenccuRequest>(extra_key),
              shape("selection.devices[1].x: unknown field `x`, expected `interface` or `address` at line 1 column " +
                    column_after(extra_key, R"("x")")));

    std::string bad_address = head + R"(,"selection":{"devices":[{"interface":"a","address":"b"},)" +
                              R"({"interface":"a","address":5}],"programIds":[]}})";
    EXPECT_EQ(rejection<OpenccuRequest>(bad_address),
              shape("selection.devices[1].address: invalid type: integer `5`, expected a string at line 1 column " +
                    column_after(bad_address, R"("address":5)")));

    // Since the outer request is an array, its part of the path is the position [4] and not the
    // field name. Inner objects still add their names.
    std::string bad_program = R"(["h",1,"u","p",{"devices":[],"programIds":[7]}])";
    EXPECT_EQ(rejection<OpenccuRequest>(bad_program),
              shape("[4].programIds[0]: invalid type: integer `7`, expected a string at line 1 column " +
                    column_after(bad_program, "[7")));

    struct Case {
        std::string tail;   // after the four text and port members
        bool is_syntax;
        std::string text;   // without " at line 1 column N"
        std::string after;  // the body up to the failure position ends with this
    };
    // The path covers what was known at the failure. After a trailing comma the next key is
    // unknown, hence "selection.?". An unknown key is part of the path, a duplicate one is not. A
    // map in place of the device list is reported at the colon, before its brace, while a wrong
    // number is reported at its end.
    const Case cases[] = {
        {R"(,"selection":5})", false, "selection: invalid type: integer `5`, expected struct Selection", R"("selection":5)"},
        {R"(,"selection":{"devices":[],"x":[]}})", false,
         "selection.x: unknown field `x`, expected `devices` or `programIds`", R"("x")"},
        {R"(,"selection":{"devices":[]}})", false, "selection: missing field `programIds`", "[]}"},
        {R"(,"selection":{"devices":[],)", true, "selection.?: EOF while parsing a value", "[],"},
        {R"(,"selection":{"devices":[[]],"programIds":[]}})", false,
         "selection.devices[0]: invalid length 0, expected struct DeviceKey with 2 elements", "[[]"},
        {R"(,"selection":{"devices":{},"programIds":[]}})", false,
         "selection.devices: invalid type: map, expected a sequence", R"("devices":)"},
        {R"(,"selection":nul})", true, "selection: expected ident", "nul}"},
        {R"(,"x":1})", false,
         "x: unknown field `x`, expected one of `host`, `port`, `username`, `password`, `selection`", R"("x")"},
        {R"(,"selection":null,"selection":null})", false, "duplicate field `selection`", R"(null,"selection")"},
    };
    for (const auto& c : cases) {
        std::string body = head + c.tail;
        // The column is computed because the bodies are long; the needle ends exactly where the
        // reader stops.
        std::string text = c.text + " at line 1 column " + column_after(body, c.after);
        EXPECT_EQ(rejection<OpenccuRequest>(body), c.is_syntax ? syntax(text) : shape(text)) << body;
    }
}
