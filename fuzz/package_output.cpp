// `pm list packages -f --show-versioncode` and `dumpsys package` output. Oracle: reading the whole
// listing agrees with reading it line by line, and every package record written as JSON is valid JSON.
#include <string>

#include "fuzz_check.hpp"
#include "json/parse.hpp"
#include "packages/packages.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolven;
    // The shell's output reaches the parsers with invalid UTF-8 replaced, as every adb run delivers it.
    const std::string output_text = text::from_utf8_lossy(fuzz::as_text(data, size));
    const std::string_view output = output_text;
    const auto entries = packages::collect_pm_packages(output);
    std::size_t by_line = 0;
    for (auto line : text::lines(output))
        if (packages::parse_pm_package_line(text::trim(line))) ++by_line;
    fuzz::check(by_line == entries.size(), "the listing reads as its lines do");

    const auto metadata = packages::parse_package_metadata(output);
    const packages::PmPackageLine entry = entries.empty() ? packages::PmPackageLine{"/data/app/x.apk", "com.x.y", "1"}
                                                          : entries.front();
    std::string json;
    records::serialize_package_info(json, packages::build_package_info(entry, metadata));
    fuzz::check(json::parse_value(json).ok(), "the package record is valid JSON");
    return 0;
}
