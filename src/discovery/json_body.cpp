#include "discovery/json_body.hpp"

#if __has_include("json/parse.hpp")
#include "json/parse.hpp"
#define TOLVEN_DISCOVERY_HAS_JSON_PARSE 1
#endif

namespace tolven::discovery {

std::optional<json::Value> parse_json_body(std::string_view body) {
#ifdef TOLVEN_DISCOVERY_HAS_JSON_PARSE
    auto parsed = json::parse_value(body);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
#else
    (void)body;
    return std::nullopt;
#endif
}

}  // namespace tolven::discovery
