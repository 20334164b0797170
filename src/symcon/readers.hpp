#pragma once
// Pure readers that turn members of IP-Symcon's JSON-RPC results into checked values or into the small
// JSON records the catalog is built from. Each answers its value or one of the import's fixed messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace tolven::symcon {

template <class T>
using Read = Result<T, std::string>;

// Bounds of the integer rule, named as the members they apply to.
inline constexpr std::int64_t kMaxObjectId = 2147483647;           // 2^31 - 1
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
inline constexpr std::int64_t kMaxColor = 16777215;                // 0xFFFFFF
// The longest text a reader accepts, in UTF-16 code units.
inline constexpr std::size_t kMaxTextUnits = 256;
// The longest string value of a variable or an association, in UTF-8 bytes.
inline constexpr std::size_t kMaxStringValueBytes = 4096;
inline constexpr std::size_t kMaxAssociations = 256;

// The integer rule: an exact decimal integer, or a finite whole float of at most 9e18, within lo..hi.
Read<std::int64_t> read_json_int(const json::Value& value, std::int64_t lo, std::int64_t hi);
// A string of at most 256 UTF-16 units without control characters; blank only when allowed.
Read<std::string> read_json_text(const json::Value& value, bool blank_allowed);
// A number that reads as a finite double, answered with its text as received.
Read<json::Number> read_json_float(const json::Value& value);
// Bytes below U+0020 and DEL.
bool has_control_character(std::string_view text);

// The same rules applied to a member of an object; a missing member is unreadable.
Read<std::int64_t> read_member_int(const json::Value& object, const std::string& name, std::int64_t lo,
                                   std::int64_t hi);
Read<std::string> read_member_text(const json::Value& object, const std::string& name, bool blank_allowed);
Read<json::Number> read_member_float(const json::Value& object, const std::string& name);
// A member that is true or false.
Read<bool> read_member_bool(const json::Value& object, const std::string& name);

// {"disabled", "hidden", "readOnly"} of an IPS_GetObject result.
Read<json::Value> read_object_flags(const json::Value& object);
// {"type", "value"} of a VariableValue for variable type 0..3.
Read<json::Value> read_variable_value(const json::Value& value, std::int64_t variable_type);
// The profile record of an IPS_GetVariableProfile result; a name or type other than asked for, or too
// many associations, means the server changed under us.
Read<json::Value> read_variable_profile(const json::Value& result, const std::string& requested_name,
                                        std::int64_t expected_type);
// Version 8 or later, written as two or three dot-separated decimal parts.
bool check_kernel_version(std::string_view text);
Read<std::vector<std::int64_t>> read_object_ids(const json::Array& elements);

}  // namespace tolven::symcon
