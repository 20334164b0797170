// Reading manifest.json.

#include "adb_runtime/adb_runtime.hpp"

namespace tolven::adb_runtime {

Result<PlatformToolsManifest> parse_platform_tools_manifest(std::string_view text) {
    (void)text;
    return fail("JSON reader not available");
}

}  // namespace tolven::adb_runtime
