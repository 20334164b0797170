/*
 * Checks pieces of JSON from IP-Symcon and turns them into plain values or small records, with no
 * I/O and no shared state. The rules for integers, floats and text form the base; the member
 * readers look up a name and apply such a rule, and the record readers combine them. The first
 * piece that fails ends the read, so a caller gets a complete record or none. A failure carries
 * one of two fixed texts, one for data of the wrong shape and one for data that no longer fits
 * what was asked for.
 */
#include "symcon/readers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "symcon/messages.hpp"
#include "util/text.hpp"

namespace tolven::symcon {
namespace {

// The largest magnitude a float-written integer may have.
constexpr double kMaxFloatInteger = 9e18;

Failure<std::string> unreadable() { return fail(std::string(kUnreadable)); }
Failure<std::string> changed() { return fail(std::string(kChanged)); }

bool is_plain_integer_text(std::string_view text) {
    // One leading minus is dropped before the emptiness test, so a lone "-" is refused. A plus
    // sign, a point or an exponent also fails and leaves the text to the float path of
    // read_json_int.
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// JSON number text as a double; the reply's text never depends on a locale since the program sets none.
bool parse_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so a number followed by anything else is
    // refused and not cut short.
    return end == text.c_str() + text.size();
}

// Counts lead bytes instead of decoding: one unit for sequences of up to three bytes, two for
// four-byte ones, which need a surrogate pair. "a€😀" is 8 bytes and gives 1 + 1 + 2 = 4 units. The
// count relies on well-formed UTF-8.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences lie above U+FFFF
    }
    return units;
}

// The value of an association, read by the profile's type.
Read<json::Value> read_association_value(const json::Value& value, std::int64_t profile_type) {
    switch (profile_type) {
        case 0:
            if (!value.is_bool()) return unreadable();
            // A boolean association is stored as the number 1 or 0, so types 0 to 2 all give
            // numeric values.
            return json::Value(json::Number::from_integer(*value.as_bool() ? 1 : 0));
        case 1:
        case 2: {
            // Types 1 and 2 share the float rule, so the value of an integer profile is not
            // checked for being whole.
            auto number = read_json_float(value);
            if (!number) return unreadable();
            return json::Value(std::move(number).value());
        }
        case 3:
            if (!value.is_string() || value.as_string()->size() > kMaxStringValueBytes) return unreadable();
            return value;
        default:
            return unreadable();
    }
}

}  // namespace

Read<std::int64_t> read_json_int(const json::Value& value, std::int64_t lo, std::int64_t hi) {
    const json::Number* number = value.as_number();
    if (number == nullptr) return unreadable();
    const std::string& text = number->text;
    std::int64_t n = 0;
    bool taken = false;
    // The exact path comes first because a double cannot hold every integer above 2^53, and large
    // values would be rounded.
    if (is_plain_integer_text(text)) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        taken = error == std::errc() && end == text.data() + text.size();
    }
    // Text such as "1e3" or "2.0" gets here and becomes 1000 or 2. A run of digits too long for 64
    // bits also arrives, but its magnitude is above 9.2e18, so the bound below refuses it.
    if (!taken) {
        double d = 0;
        // These tests must stay ahead of the cast, because converting a double outside the 64-bit
        // range is undefined. The bound of 9e18 lies just under 2^63, about 9.22e18. The
        // truncation test refuses fractions such as 2.5.
        if (!parse_double(text, d) || !std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > kMaxFloatInteger) {
            return unreadable();
        }
        n = static_cast<std::int64_t>(d);
    }
    // Both paths meet here, so the caller's range holds however the number was written.
    if (n < lo || n > hi) return unreadable();
    return n;
}

Read<std::string> read_json_text(const json::Value& value, bool blank_allowed) {
    const std::string* text = value.as_string();
    if (text == nullptr) return unreadable();
    if (utf16_units(*text) > kMaxTextUnits) return unreadable();
    // Trimming serves the blank test alone: the text is answered with its outer spaces, and they
    // count towards the length limit.
    if (!blank_allowed && text::trim(*text).empty()) return unreadable();
    if (has_control_character(*text)) return unreadable();
    return *text;
}

Read<json::Number> read_json_float(const json::Value& value) {
    const json::Number* number = value.as_number();
    if (number == nullptr) return unreadable();
    double d = 0;
    if (!parse_double(number->text, d) || !std::isfinite(d)) return unreadable();
    // The double is only a check. Answering the original number keeps its digits, so "0.10" is not
    // rewritten as 0.1.
    return *number;
}

bool has_control_character(std::string_view text) {
    // The bytes must be unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be negative
    // and pass for a control character.
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

Read<std::string> read_member_text(const json::Value& object, const std::string& name, bool blank_allowed) {
    const json::Value* member = object.find(name);
    if (member == nullptr) return unreadable();
    return read_json_text(*member, blank_allowed);
}

Read<std::int64_t> read_member_int(const json::Value& object, const std::string& name, std::int64_t lo,
                                   std::int64_t hi) {
    const json::Value* member = object.find(name);
    if (member == nullptr) return unreadable();
    return read_json_int(*member, lo, hi);
}

Read<json::Number> read_member_float(const json::Value& object, const std::string& name) {
    const json::Value* member = object.find(name);
    if (member == nullptr) return unreadable();
    return read_json_float(*member);
}

Read<bool> read_member_bool(const json::Value& object, const std::string& name) {
    const json::Value* member = object.find(name);
    if (member == nullptr || !member->is_bool()) return unreadable();
    return *member->as_bool();
}

Read<json::Value> read_object_flags(const json::Value& object) {
    auto hidden = read_member_bool(object, "ObjectIsHidden");
    if (!hidden) return unreadable();
    auto disabled = read_member_bool(object, "ObjectIsDisabled");
    if (!disabled) return unreadable();
    auto read_only = read_member_bool(object, "ObjectIsReadOnly");
    if (!read_only) return unreadable();
    return json::Value(json::Object{{"disabled", *disabled}, {"hidden", *hidden}, {"readOnly", *read_only}});
}

Read<json::Value> read_variable_value(const json::Value& value, std::int64_t variable_type) {
    auto typed = [](const char* type, json::Value v) {
        return json::Value(json::Object{{"type", type}, {"value", std::move(v)}});
    };
    switch (variable_type) {
        case 0:
            if (!value.is_bool()) return unreadable();
            return typed("boolean", value);
        case 1: {
            // Variable integers are held to plus or minus 2^53 - 1, the range in which a double
            // represents each integer exactly. The record is rebuilt from the parsed value, so 3.0
            // and 3 give the same result.
            auto n = read_json_int(value, -kMaxSafeInteger, kMaxSafeInteger);
            if (!n) return unreadable();
            return typed("integer", json::Number::from_integer(*n));
        }
        case 2: {
            auto number = read_json_float(value);
            if (!number) return unreadable();
            // A float keeps the text it was received with, unlike the integer case above.
            return typed("float", std::move(number).value());
        }
        case 3:
            // The string is limited by its size in bytes, not by the 256 units of read_json_text,
            // and control characters are allowed, since this is a value and not a label.
            if (!value.is_string() || value.as_string()->size() > kMaxStringValueBytes) return unreadable();
            return typed("string", value);
        default:
            return unreadable();
    }
}

Read<json::Value> read_variable_profile(const json::Value& result, const std::string& requested_name,
                                        std::int64_t expected_type) {
    if (!result.is_object()) return unreadable();
    auto name = read_member_text(result, "ProfileName", false);
    if (!name) return unreadable();
    // Name and type are compared before the remaining members are read, so a profile that was
    // swapped is reported as changed even if its other members are unreadable.
    if (*name != requested_name) return changed();
    auto type = read_member_int(result, "ProfileType", 0, 3);
    if (!type) return unreadable();
    if (*type != expected_type) return changed();
    const json::Value* associations = result.find("Associations");
    if (associations == nullptr || !associations->is_array()) return unreadable();
    // The count is checked before the entries are read, which bounds both the reserve and the loop
    // below to 256.
    if (associations->as_array()->size() > kMaxAssociations) return changed();
    auto read_only = read_member_bool(result, "IsReadOnly");
    if (!read_only) return unreadable();
    auto digits = read_member_int(result, "Digits", 0, kMaxObjectId);
    if (!digits) return unreadable();
    auto min_value = read_member_float(result, "MinValue");
    if (!min_value) return unreadable();
    auto max_value = read_member_float(result, "MaxValue");
    if (!max_value) return unreadable();
    auto step_size = read_member_float(result, "StepSize");
    if (!step_size) return unreadable();
    auto prefix = read_member_text(result, "Prefix", true);
    if (!prefix) return unreadable();
    auto suffix = read_member_text(result, "Suffix", true);
    if (!suffix) return unreadable();
    auto icon = read_member_text(result, "Icon", true);
    if (!icon) return unreadable();

    json::Array entries;
    entries.reserve(associations->as_array()->size());
    for (const json::Value& element : *associations->as_array()) {
        if (!element.is_object()) return unreadable();
        const json::Value* raw_value = element.find("Value");
        if (raw_value == nullptr) return unreadable();
        // The expected type can stand in for the reply's type here because the two were found
        // equal above.
        auto entry_value = read_association_value(*raw_value, expected_type);
        if (!entry_value) return unreadable();
        auto entry_name = read_member_text(element, "Name", true);
        if (!entry_name) return unreadable();
        auto entry_icon = read_member_text(element, "Icon", true);
        if (!entry_icon) return unreadable();
        // The range starts at -1, so that value passes along with 0 to 0xFFFFFF; -2 makes the
        // whole profile unreadable.
        auto color = read_member_int(element, "Color", -1, kMaxColor);
        if (!color) return unreadable();
        entries.emplace_back(json::Object{{"color", json::Number::from_integer(*color)},
                                          {"icon", std::move(entry_icon).value()},
                                          {"name", std::move(entry_name).value()},
                                          {"value", std::move(entry_value).value()}});
    }

    return json::Value(json::Object{
        {"associations", std::move(entries)},
        {"digits", json::Number::from_integer(*digits)},
        {"icon", std::move(icon).value()},
        {"isReadOnly", *read_only},
        {"maxValue", std::move(max_value).value()},
        {"minValue", std::move(min_value).value()},
        {"prefix", std::move(prefix).value()},
        {"profileName", requested_name},
        {"profileType", json::Number::from_integer(expected_type)},
        {"stepSize", std::move(step_size).value()},
        {"suffix", std::move(suffix).value()},
    });
}

// Works on the digits without converting them, so a very long part cannot overflow. "8.1" and
// "10.0.3" pass; "7.4" fails on its major part, "08.1" on the leading zero and "8" for having a
// single part.
bool check_kernel_version(std::string_view text) {
    auto parts = text::split(text, '.');
    if (parts.size() != 2 && parts.size() != 3) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
    }
    std::string_view major = parts.front();
    if (major.front() == '0') return false;
    if (major.size() == 1) return major == "8" || major == "9";
    // With no leading zero, a major part of two or more digits is at least 10, so it needs no
    // further comparison.
    return true;
}

// One bad element fails the whole list, and so does an ID of 0. Order and duplicates are kept as
// received, so a caller that needs unique IDs must see to that itself.
Read<std::vector<std::int64_t>> read_object_ids(const json::Array& elements) {
    std::vector<std::int64_t> ids;
    ids.reserve(elements.size());
    for (const json::Value& element : elements) {
        auto id = read_json_int(element, 1, kMaxObjectId);
        if (!id) return unreadable();
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace tolven::symcon
