// json::parse_value on any bytes. Oracle: only what the JSON grammar accepts parses; a parsed value written out parses again to the same value, and
// writing that gives the same text.
#include "fuzz_check.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    const auto value = json::parse_value(fuzz::as_text(data, size));
    if (!value) return 0;
    fuzz::check(fuzz::is_json_text(fuzz::as_text(data, size)), "only text the JSON grammar accepts parses");
    const std::string written = json::to_string(*value);
    const auto again = json::parse_value(written);
    fuzz::check(again.ok(), "written value parses");
    fuzz::check(*again == *value, "written value parses to the same value");
    fuzz::check(json::to_string(*again) == written, "writing is stable");
    return 0;
}
