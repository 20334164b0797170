#pragma once
// The compact JSON writer: no blanks between tokens; strings escaped as the API requires
// (\" \\ \b \t \n \f \r, other controls as \u00XX with lower-case hex, everything else, "/" and
// non-ASCII included, unchanged).

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tolven::json {

void write_string(std::string& out, std::string_view text);
void write_bool(std::string& out, bool b);
void write_null(std::string& out);
void write_unsigned(std::string& out, std::uint64_t n);
void write_signed(std::string& out, std::int64_t n);

// A whole value; numbers are written with their kept text, objects in key byte order.
void write_value(std::string& out, const Value& value);
std::string to_string(const Value& value);

}  // namespace tolven::json
