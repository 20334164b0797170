/*
 * Reads a reply through json::parse_value and drops the parser's error, leaving callers only
 * nullopt.
 */
#include "discovery/json_body.hpp"

#include "json/parse.hpp"

namespace tolven::discovery {

std::optional<json::Value> parse_json_body(std::string_view body) {
    auto parsed = json::parse_value(body);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
}

}  // namespace tolven::discovery
