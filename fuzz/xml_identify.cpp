// The XML reader and the identification rules of every probed kind. The first byte picks the kind.
// Oracle: a name or element text that comes out is never empty and never starts or ends with blanks.
#include <array>
#include <string>

#include "discovery/probes/identify.hpp"
#include "discovery/sources.hpp"
#include "discovery/xml_text.hpp"
#include "fuzz_check.hpp"

namespace {

bool trimmed(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return !s.empty() && !blank(s.front()) && !blank(s.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven::discovery;
    if (size == 0) return 0;
    static constexpr std::array<std::string_view, 6> kKinds = {source::kRoku,   source::kDenon,  source::kZidoo,
                                                               source::kYamaha, source::kBlueOs, source::kKaleidescape};
    const std::string_view body = tolven::fuzz::as_text(data + 1, size - 1);
    if (const auto name = identify_probe_response(kKinds[data[0] % kKinds.size()], body))
        tolven::fuzz::check(!name->empty(), "an identified device has a name");
    for (std::string_view element : {"friendlyName", "modelName", "manufacturer"})
        if (const auto text = read_xml_element_text(body, element))
            tolven::fuzz::check(trimmed(*text), "element text is trimmed and not empty");
    return 0;
}
