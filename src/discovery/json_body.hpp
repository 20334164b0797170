#pragma once
// A device's JSON reply read with the project's JSON reader (numbers keep their text).

#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace tolven::discovery {

// The one JSON value of the body (white space around it allowed), or nothing when it does not parse.
std::optional<json::Value> parse_json_body(std::string_view body);

}  // namespace tolven::discovery
