/*
 * Checks the readers that turn parsed JSON into typed values or refuse it, from single numbers and
 * texts up to whole variable profiles. Small builders make the input, and most tests run a table
 * of cases through one reader, asserting ok() before they look at the value or the error.
 * Composite results are compared as serialized text, so member order and the spelling of numbers
 * count as well as the values.
 */
#include "symcon/readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "symcon/messages.hpp"

namespace tolven::symcon {
namespace {

using json::Value;

// Takes the number as text, so a case controls its exact spelling: "7.0" stays different from "7",
// and "1e400" can be written although no double holds it.
Value num(const char* text) { return Value(json::Number{text}); }
Value obj(json::Object members) { return Value(std::move(members)); }
std::string text_of(const Value& v) { return json::to_string(v); }

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Both bounds are inclusive. expected is read only when ok is true; the 0 in refused rows is
// filler.
struct IntCase {
    Value value;
    std::int64_t lo, hi;
    bool ok;
    std::int64_t expected;
};

// The value decides, not the spelling: "1e3" reads as 1000, while "5.5" is refused for its
// fraction. A string or boolean is refused even where its content would fit the range.
TEST(ReadJsonInt, FollowsTheIntegerRule) {
    const std::vector<IntCase> cases = {
        {num("5"), 0, 6, true, 5},
        {num("5.0"), 0, 6, true, 5},
        {num("7.0"), 1, 2147483647, true, 7},
        {num("1e3"), 0, 2000, true, 1000},
        {num("-0"), 0, 0, true, 0},
        {num("-5"), -10, 10, true, -5},
        {num("5.5"), 0, 6, false, 0},
        {Value("5"), 0, 6, false, 0},
        {Value(true), 0, 6, false, 0},
        {Value(), 0, 6, false, 0},
        {num("7"), 0, 6, false, 0},
        {num("-1"), 0, 6, false, 0},
        {num("9223372036854775807"), INT64_MIN, INT64_MAX, true, INT64_MAX},
        {num("-9223372036854775808"), INT64_MIN, INT64_MAX, true, INT64_MIN},
        // Beyond 64 bits the text is read as a float, and that is above 9e18.
        {num("9223372036854775808"), INT64_MIN, INT64_MAX, false, 0},
        {num("9e18"), INT64_MIN, INT64_MAX, true, 9000000000000000000},
        {num("9.3e18"), INT64_MIN, INT64_MAX, false, 0},
        {num("1e400"), INT64_MIN, INT64_MAX, false, 0},
        {num("2.5"), INT64_MIN, INT64_MAX, false, 0},
        {num("0"), 1, 2147483647, false, 0},
        {num("2147483647"), 1, 2147483647, true, 2147483647},
        {num("2147483648"), 1, 2147483647, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(c.value));
        auto got = read_json_int(c.value, c.lo, c.hi);
        ASSERT_EQ(got.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.expected);
        } else {
            EXPECT_EQ(got.error(), kUnreadable);
        }
    }
}

// blank_allowed concerns only empty or all-white-space text; it does not admit control characters,
// so "a\tb" is refused with it set.
struct TextCase {
    std::string text;
    bool blank_allowed;
    bool ok;
};

// The limit of 256 is in UTF-16 code units, not bytes or characters. "\xC3\xA9" is one unit, so
// 256 of them pass at 512 bytes; "\xF0\x9F\x98\x80" is two, so 128 make 256 and pass while 129
// make 258 and fail.
TEST(ReadJsonText, LimitsLengthBlanksAndControls) {
    const std::vector<TextCase> cases = {
        {"", false, false},
        {"", true, true},
        {"   ", false, false},
        {"   ", true, true},
        {"\xC2\xA0\xE3\x80\x80", false, false},  // U+00A0 and U+3000 are white space too
        {" x ", false, true},
        {"a\tb", true, false},
        {"a\nb", false, false},
        {"a\x7F", true, false},
        {repeat("a", 256), false, true},
        {repeat("a", 257), false, false},
        {repeat("\xC3\xA9", 256), false, true},           // 512 bytes, 256 units
        {repeat("\xF0\x9F\x98\x80", 128), false, true},   // 256 units
        {repeat("\xF0\x9F\x98\x80", 129), false, false},  // 258 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_json_text(Value(c.text), c.blank_allowed);
        ASSERT_EQ(got.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.text);  // never trimmed
        }
    }
    EXPECT_FALSE(read_json_text(num("1"), true).ok());
    EXPECT_FALSE(read_json_text(Value(), true).ok());
}

// The text has to survive unchanged, since passing through a double would lose the last zero of
// "21.50". Overflow is refused, as with "1e400", whereas "1E-400", too small for a double, passes.
TEST(ReadJsonFloat, KeepsTheNumberText) {
    for (const char* text : {"21.50", "1e2", "3", "-0.0", "1E-400"}) {
        auto got = read_json_float(num(text));
        ASSERT_TRUE(got.ok()) << text;
        EXPECT_EQ(got->text, text);
    }
    EXPECT_FALSE(read_json_float(num("1e400")).ok());
    EXPECT_FALSE(read_json_float(num("-1e400")).ok());
    EXPECT_FALSE(read_json_float(Value("1.5")).ok());
}

// Member names match case-sensitively: "I" is missing although "i" is there. A missing member
// gives the same kUnreadable as one of the wrong type, such as the string "true" read as a
// boolean.
TEST(ReadMember, AMissingMemberIsUnreadable) {
    Value object = obj({{"i", num("3")}, {"t", "x"}, {"f", num("1.5")}, {"b", true}, {"s", "true"}});
    EXPECT_EQ(*read_member_int(object, "i", 0, 9), 3);
    EXPECT_EQ(*read_member_text(object, "t", false), "x");
    EXPECT_EQ(read_member_float(object, "f")->text, "1.5");
    EXPECT_TRUE(*read_member_bool(object, "b"));
    EXPECT_EQ(read_member_bool(object, "s").error(), kUnreadable);
    for (const char* missing : {"missing", "I"}) {
        EXPECT_EQ(read_member_int(object, missing, 0, 9).error(), kUnreadable) << missing;
        EXPECT_EQ(read_member_text(object, missing, true).error(), kUnreadable) << missing;
        EXPECT_EQ(read_member_float(object, missing).error(), kUnreadable) << missing;
        EXPECT_EQ(read_member_bool(object, missing).error(), kUnreadable) << missing;
    }
    EXPECT_EQ(read_member_int(Value("i"), "i", 0, 9).error(), kUnreadable);
}

// The flags are renamed and "Other" is dropped. All three must be there as real booleans: the
// number 0 is not taken for false, and one absent flag refuses the whole result.
TEST(ReadObjectFlags, WritesDisabledHiddenReadOnly) {
    Value object = obj({{"ObjectIsReadOnly", true}, {"ObjectIsHidden", false}, {"ObjectIsDisabled", true},
                        {"Other", num("1")}});
    auto got = read_object_flags(object);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(text_of(*got), R"({"disabled":true,"hidden":false,"readOnly":true})");

    EXPECT_FALSE(read_object_flags(obj({{"ObjectIsReadOnly", true}, {"ObjectIsHidden", num("0")},
                                        {"ObjectIsDisabled", true}}))
                     .ok());
    EXPECT_FALSE(read_object_flags(obj({{"ObjectIsHidden", false}, {"ObjectIsDisabled", true}})).ok());
}

// type selects the reading: 0 boolean, 1 integer, 2 float, 3 string; 4 and -1 match none and are
// refused.
struct ValueCase {
    Value value;
    std::int64_t type;
    const char* expected;  // nullptr: refused
};

// Integers stop at 9007199254740991, which is 2^53 - 1, the end of the range in which a double
// holds each integer exactly. An integer is rewritten from its value, so "7.0" comes out as 7,
// while a float keeps its text and 20.50 its zero.
TEST(ReadVariableValue, ReadsEachType) {
    // A variable's string may be longer than the 256 units read_json_text takes, and may hold a
    // tab, which that reader refuses. These two lengths sit on either side of its limit.
    const std::string long_ok = repeat("x", 4096);
    const std::string long_bad = repeat("x", 4097);
    const std::vector<ValueCase> cases = {
        {Value(true), 0, R"({"type":"boolean","value":true})"},
        {num("1"), 0, nullptr},
        {num("42"), 1, R"({"type":"integer","value":42})"},
        {num("7.0"), 1, R"({"type":"integer","value":7})"},
        {num("-9007199254740991"), 1, R"({"type":"integer","value":-9007199254740991})"},
        {num("9007199254740992"), 1, nullptr},
        {num("1.5"), 1, nullptr},
        {num("20.50"), 2, R"({"type":"float","value":20.50})"},
        {num("3"), 2, R"({"type":"float","value":3})"},
        {num("1e400"), 2, nullptr},
        {Value("20.5"), 2, nullptr},
        {Value("a\tb"), 3, "{\"type\":\"string\",\"value\":\"a\\tb\"}"},
        {Value(), 3, nullptr},
        {Value(true), 4, nullptr},
        {Value(true), -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text_of(c.value) + " type " + std::to_string(c.type));
        auto got = read_variable_value(c.value, c.type);
        ASSERT_EQ(got.ok(), c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(text_of(*got), c.expected);
        } else {
            EXPECT_EQ(got.error(), kUnreadable);
        }
    }
    EXPECT_TRUE(read_variable_value(Value(long_ok), 3).ok());
    EXPECT_FALSE(read_variable_value(Value(long_bad), 3).ok());
}

// The default "-1" is the lowest color accepted; the highest is 16777215, or 0xFFFFFF.
json::Object association(Value value, const char* color = "-1") {
    return {{"Value", std::move(value)}, {"Name", "On"}, {"Icon", ""}, {"Color", num(color)}};
}

// A complete result as the reader expects it, plus "Extra", which must be ignored. The suffix
// literal is split before "C" because a hex escape takes in every hex digit that follows, and C is
// one.
json::Object profile(const char* name, const char* type, json::Array associations) {
    return {{"ProfileName", name},     {"ProfileType", num(type)}, {"Associations", std::move(associations)},
            {"IsReadOnly", false},     {"Digits", num("1")},        {"MinValue", num("0.0")},
            {"MaxValue", num("21.50")}, {"StepSize", num("0.5")},   {"Prefix", ""},
            {"Suffix", " \xC2\xB0" "C"}, {"Icon", "Temperature"},   {"Extra", Value()}};
}

// Output members are sorted by name, from associations to suffix, and number text carries through,
// so 21.50 is not shortened.
TEST(ReadVariableProfile, BuildsTheRecordInByteOrder) {
    auto got = read_variable_profile(obj(profile("~Temp", "2", {obj(association(num("21.50"), "16777215"))})),
                                     "~Temp", 2);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(text_of(*got),
              "{\"associations\":[{\"color\":16777215,\"icon\":\"\",\"name\":\"On\",\"value\":21.50}],"
              "\"digits\":1,\"icon\":\"Temperature\",\"isReadOnly\":false,\"maxValue\":21.50,\"minValue\":0.0,"
              "\"prefix\":\"\",\"profileName\":\"~Temp\",\"profileType\":2,\"stepSize\":0.5,\"suffix\":\" \xC2\xB0"
              "C\"}");
}

// For type 0 the JSON booleans false and true are written as the numbers 0 and 1, yet a number
// given in their place is refused, as the "boolean value 1" row below shows.
TEST(ReadVariableProfile, BooleanValuesBecomeNumbers) {
    auto got = read_variable_profile(
        obj(profile("~Switch", "0", {obj(association(false)), obj(association(true))})), "~Switch", 0);
    ASSERT_TRUE(got.ok());
    const auto& entries = *got->find("associations")->as_array();
    EXPECT_EQ(text_of(*entries[0].find("value")), "0");
    EXPECT_EQ(text_of(*entries[1].find("value")), "1");
}

struct ProfileCase {
    const char* what;
    json::Object result;
    const char* requested;
    std::int64_t type;
    std::string_view message;
};

// kChanged is for a profile whose name or type is not the one asked for, or that has more than 256
// associations; kUnreadable is for a broken member. Type 4 shows the border: it differs from the
// requested 1, yet gives kUnreadable because it lies outside the types 0 to 3.
TEST(ReadVariableProfile, RefusesWhatDoesNotFit) {
    json::Array too_many;
    for (int i = 0; i < 257; ++i) too_many.push_back(obj(association(num("1"))));
    json::Array just_enough(too_many.begin(), too_many.begin() + 256);
    // Both lambdas take the object by value, so base stays whole and each row built from it breaks
    // just one member.
    auto without = [](json::Object o, const char* key) {
        o.erase(key);
        return o;
    };
    auto with = [](json::Object o, const char* key, Value v) {
        o[key] = std::move(v);
        return o;
    };
    const json::Object base = profile("P", "1", {});
    const std::vector<ProfileCase> cases = {
        {"other case", profile("p", "1", {}), "P", 1, kChanged},
        {"other type", profile("P", "2", {}), "P", 1, kChanged},
        {"too many", profile("P", "1", too_many), "P", 1, kChanged},
        {"blank name", profile(" ", "1", {}), " ", 1, kUnreadable},
        {"type 4", profile("P", "4", {}), "P", 1, kUnreadable},
        {"no IsReadOnly", without(base, "IsReadOnly"), "P", 1, kUnreadable},
        {"Digits -1", with(base, "Digits", num("-1")), "P", 1, kUnreadable},
        {"MinValue string", with(base, "MinValue", "0"), "P", 1, kUnreadable},
        {"no Icon", without(base, "Icon"), "P", 1, kUnreadable},
        {"Prefix tab", with(base, "Prefix", "\t"), "P", 1, kUnreadable},
        {"Associations object", with(base, "Associations", obj({})), "P", 1, kUnreadable},
        {"association not object", profile("P", "1", {num("1")}), "P", 1, kUnreadable},
        {"color too big", profile("P", "1", {obj(association(num("1"), "16777216"))}), "P", 1, kUnreadable},
        {"color -2", profile("P", "1", {obj(association(num("1"), "-2"))}), "P", 1, kUnreadable},
        {"boolean value 1", profile("P", "0", {obj(association(num("1")))}), "P", 0, kUnreadable},
        {"string value number", profile("P", "3", {obj(association(num("1")))}), "P", 3, kUnreadable},
        {"no association name", profile("P", "1", {obj(without(association(num("1")), "Name"))}), "P", 1,
         kUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = read_variable_profile(obj(c.result), c.requested, c.type);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_TRUE(read_variable_profile(obj(profile("P", "1", just_enough)), "P", 1).ok());
    EXPECT_EQ(read_variable_profile(Value(json::Array{}), "P", 1).error(), kUnreadable);
    // The first failing step decides: a wrong name is noticed before a broken member.
    EXPECT_EQ(read_variable_profile(obj(without(profile("Q", "1", {}), "IsReadOnly")), "P", 1).error(), kChanged);
}

// Parts compare as numbers, so "10.0" passes although it sorts before "8.0" as text. Two or three
// parts are accepted, neither one nor four. The first cannot have a leading zero ("08.1"), but the
// second can ("8.00").
TEST(CheckKernelVersion, NeedsEightOrLater) {
    for (const char* pass : {"8.0", "8.1", "9.0.2", "10.0", "8.00", "12.3.4"}) EXPECT_TRUE(check_kernel_version(pass)) << pass;
    for (const char* refuse : {"7.3", "7.9", "08.1", "8", "8.", ".8", "8.1.2.3", "8.1-beta", " 8.1", "8.1 ", "0.8",
                               "", "8..1", "a.1", "7.10"}) {
        EXPECT_FALSE(check_kernel_version(refuse)) << refuse;
    }
}

// Ids run from 1 to 2147483647 and come back in input order, not sorted; 7.0 counts as 7. One bad
// id refuses the whole list, even after a good one, but an empty list is accepted.
TEST(ReadObjectIds, KeepsOrderAndRefusesBadIds) {
    auto got = read_object_ids({num("30"), num("7.0"), num("2147483647"), num("1")});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, (std::vector<std::int64_t>{30, 7, 2147483647, 1}));
    for (const char* bad : {"0", "-5", "2147483648", "3.5"}) {
        EXPECT_EQ(read_object_ids({num("1"), num(bad)}).error(), kUnreadable) << bad;
    }
    EXPECT_FALSE(read_object_ids({Value("1")}).ok());
    EXPECT_TRUE(read_object_ids({}).ok());
}

}  // namespace
}  // namespace tolven::symcon
