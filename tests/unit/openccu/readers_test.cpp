/*
 * Checks the functions that turn JSON values received from the central into plain texts,
 * descriptions and programs. The tests go from small pieces to larger ones: list limits, single
 * scalars, lists of scalars, whole descriptions, then program entries and their selection. Two
 * outcomes need to be kept apart: a wrong container fails with a message, while a value that
 * cannot be shown as text is dropped or replaced. Numbers are compared as the text that was
 * received, never as a computed value.
 */
#include "openccu/readers.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "openccu/fake_central.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

using testing::num;
using testing::parse;

json::Value elements(std::size_t n) { return json::Array(n, json::Value(true)); }

TEST(ReadCcuArray, PassesUpToTheLimitAndNothingButArrays) {
    struct Case {
        json::Value value;
        std::size_t limit;
        bool ok;
    };
    // The limit is inclusive, so 128 elements pass and 129 fail. The string "[]" fails as well,
    // because a text is not parsed as a list.
    const std::vector<Case> cases = {
        {elements(128), 128, true}, {elements(129), 128, false}, {elements(0), 128, true},
        {json::Object{}, 128, false}, {nullptr, 128, false},     {"[]", 128, false},
        {num("1"), 128, false},      {true, 128, false},          {elements(4096), 4096, true},
    };
    for (const auto& c : cases) {
        auto got = read_ccu_array(c.value, c.limit);
        // ASSERT rather than EXPECT, since the lines below read either the value or the error and
        // need the outcome to be as stated.
        ASSERT_EQ(got.ok(), c.ok) << json::to_string(c.value).substr(0, 40) << " limit " << c.limit;
        if (c.ok) {
            EXPECT_EQ(json::Value(*got), c.value);
        } else {
            EXPECT_EQ(got.error(), kBadList);
        }
    }
}

TEST(FormatJsonScalar, GivesTheTextOfScalarsAsReceived) {
    // Numbers keep their spelling, so 1.50 does not become 1.5 and -0 keeps its sign. The literal
    // with the two-byte letter is split because the 'c' after \xBC would otherwise be read as
    // another hex digit.
    const std::vector<std::pair<json::Value, std::optional<std::string>>> cases = {
        {true, "true"},       {false, "false"},   {num("1.50"), "1.50"}, {num("1e3"), "1e3"},
        {num("-0"), "-0"},    {"", ""},           {"K\xC3\xBC" "che", "K\xC3\xBC" "che"},
        {nullptr, std::nullopt}, {json::Array{}, std::nullopt}, {json::Object{}, std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(format_json_scalar(value), want) << json::to_string(value);
}

TEST(RenderCcuValue, KeepsOneTo256BytesOnCharacterBoundaries) {
    // The NUL sits at index 299, behind the 256 bytes that would be kept, so the value must be
    // rejected on its full text and not on the shortened one.
    std::string nul_late(300, 'a');
    nul_late[299] = '\0';
    const std::string two_byte = "\xC3\xA9";           // é
    const std::string four_byte = "\xF0\x9F\x98\x80";  // an emoji
    // A cut never splits a character: 255 + 2 bytes is 257, so the two-byte character is dropped
    // whole and 255 remain, while 254 + 2 fits exactly and only the "y" goes. The four-byte rows
    // do the same with 253 and 252. An empty text gives nullopt here, although format_json_scalar
    // returns it as it is.
    const std::vector<std::pair<json::Value, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {nul_late, std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {nullptr, std::nullopt},
        {json::Object{{"a", "b"}}, std::nullopt},
        {json::Array{"a"}, std::nullopt},
        {std::string(300, 'x'), std::string(256, 'x')},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(255, 'x') + two_byte, std::string(255, 'x')},
        {std::string(254, 'x') + two_byte + "y", std::string(254, 'x') + two_byte},
        {std::string(253, 'x') + four_byte, std::string(253, 'x')},
        {std::string(252, 'x') + four_byte + "y", std::string(252, 'x') + four_byte},
        {num("7"), "7"},
        {num("21.50"), "21.50"},
        {false, "false"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(render_ccu_value(value), want) << json::to_string(value).size();
}

TEST(CollectScalarTexts, AllScalarsOrNothing) {
    // An empty list is a valid result and differs from nullopt, which stands for a list with an
    // element that is no scalar.
    EXPECT_EQ(collect_scalar_texts({}), std::vector<std::string>{});
    EXPECT_EQ(collect_scalar_texts({"a", num("2.0"), true}), (std::vector<std::string>{"a", "2.0", "true"}));
    EXPECT_EQ(collect_scalar_texts({"a", nullptr}), std::nullopt);
    // The outer array holds one element, itself an empty array, so this tests nesting and not the
    // empty input above.
    EXPECT_EQ(collect_scalar_texts(json::Array{json::Value(json::Array{})}), std::nullopt);
    EXPECT_EQ(collect_scalar_texts(json::Array{json::Value(json::Object{})}), std::nullopt);
}

TEST(ReadCcuDescription, KeepsTextsAndListsOfTexts) {
    // Z, O and M disappear: null and objects have no text, and one null spoils the whole list M.
    // The empty list E stays. Scalars become strings, also inside lists, so A turns into "1" and
    // "false".
    auto got = read_ccu_description(parse(
        R"({"S":"x","N":1.50,"B":true,"Z":null,"O":{"a":1},"L":["a","b"],"E":[],"M":["a",null],"A":[1,false]})"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(json::to_string(*got), R"({"A":["1","false"],"B":"true","E":[],"L":["a","b"],"N":"1.50","S":"x"})");
    // An object whose fields are all dropped is still a success; the failures below come from
    // values that are not objects.
    EXPECT_EQ(json::to_string(*read_ccu_description(parse(R"({"Z":null})"))), "{}");
    EXPECT_EQ(json::to_string(*read_ccu_description(json::Object{})), "{}");
    for (const json::Value& bad : {json::Value(json::Array{}), json::Value("x"), json::Value(nullptr), num("1")}) {
        auto failed = read_ccu_description(bad);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), kBadDescription);
    }
}

TEST(ReadCcuDescriptions, FailsTheWholeListOnOneNonObject) {
    EXPECT_EQ(read_ccu_descriptions({}).value(), json::Array{});
    // The first element is valid by itself, yet no partial list is returned.
    auto failed = read_ccu_descriptions({json::Object{}, num("3")});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), kBadDescription);
    auto two = read_ccu_descriptions({parse(R"({"ID":"LEVEL","MAX":1.0})"), parse(R"({"ID":"STATE"})")});
    EXPECT_EQ(json::to_string(json::Value(*two)), R"([{"ID":"LEVEL","MAX":"1.0"},{"ID":"STATE"}])");
}

TEST(ReadCcuProgram, TakesDigitIdsOnceAndNamesThem) {
    struct Case {
        const char* entry;
        std::optional<CcuProgram> want;
    };
    // The rows share one set of seen ids, so their order matters: the number 7 is accepted first
    // and the string "7" is then a repeat. Ids are digits only, up to 18 of them, and keep leading
    // zeros. A name that is missing, empty, null, an object or contains a NUL is replaced by the
    // id, while the number 12.50 is a usable name.
    const std::vector<Case> cases = {
        {R"({"id":7,"name":"Night"})", CcuProgram{"7", "Night"}},
        {R"({"id":"7","name":"Again"})", std::nullopt},  // the first entry of an id wins
        {R"({"id":"0012","name":"Lead"})", CcuProgram{"0012", "Lead"}},
        {R"({"id":"123456789012345678"})", CcuProgram{"123456789012345678", "123456789012345678"}},
        {R"({"id":"1234567890123456789","name":"x"})", std::nullopt},
        {R"({"id":4.2,"name":"x"})", std::nullopt},
        {R"({"id":-1,"name":"x"})", std::nullopt},
        {R"({"id":true,"name":"x"})", std::nullopt},
        {R"({"id":"","name":"x"})", std::nullopt},
        {R"({"id":"9a","name":"x"})", std::nullopt},
        {R"({"id":null,"name":"x"})", std::nullopt},
        {R"({"name":"x"})", std::nullopt},
        {R"([8])", std::nullopt},
        {R"({"id":8,"name":""})", CcuProgram{"8", "8"}},
        {R"({"id":9,"name":null})", CcuProgram{"9", "9"}},
        {R"({"id":10,"name":{"a":1}})", CcuProgram{"10", "10"}},
        {R"({"id":11,"name":"a\u0000b"})", CcuProgram{"11", "11"}},
        {R"({"id":12,"name":12.50})", CcuProgram{"12", "12.50"}},
    };
    // Must live outside the loop: read_ccu_program records accepted ids in it, and a fresh set per
    // row would let the second 7 through.
    std::unordered_set<std::string> seen;
    for (const auto& c : cases) EXPECT_EQ(read_ccu_program(seen, parse(c.entry)), c.want) << c.entry;
}

TEST(BuildProgramEntries, KeepsTheCentralsOrderAndTheSelectedIds) {
    const std::vector<CcuProgram> programs = {{"3", "C"}, {"1", "A"}, {"2", "B"}};
    EXPECT_EQ(json::to_string(json::Value(build_program_entries(programs, std::nullopt))),
              R"([{"id":"3","name":"C"},{"id":"1","name":"A"},{"id":"2","name":"B"}])");
    records::Selection selection;
    // A selection without ids yields no programs, unlike nullopt, which yields them all.
    EXPECT_EQ(build_program_entries(programs, selection), json::Array{});
    // Ids match as exact text, so "03" does not select program 3. The result follows the central's
    // order, 3 before 2, not the order of the selection.
    selection.programIds = {"2", "3", "03"};
    EXPECT_EQ(json::to_string(json::Value(build_program_entries(programs, selection))),
              R"([{"id":"3","name":"C"},{"id":"2","name":"B"}])");
}

}  // namespace
}  // namespace tolven::openccu
