// Reading manifest.json with the project's JSON reader: an object with the string member
// adbRelativePath (others ignored), or an array of that one string.

#include "adb_runtime/adb_runtime.hpp"
#include "json/reader.hpp"

namespace tolven::adb_runtime {
namespace {

constexpr json::FieldShape kManifestFields[] = {{"adbRelativePath"}};
constexpr json::RecordShape kManifestShape{"PlatformToolsManifest", kManifestFields, json::UnknownKeys::Ignore};

json::ReadResult<PlatformToolsManifest> read_manifest(json::Reader& reader, json::Path& path) {
    PlatformToolsManifest manifest;
    auto status = json::read_record(reader, path, kManifestShape, [&](std::size_t, json::Reader& r, json::Path& p) {
        return json::read_string_into(r, p, manifest.adbRelativePath);
    });
    if (!status) return fail(std::move(status.error()));
    return manifest;
}

}  // namespace

Result<PlatformToolsManifest> parse_platform_tools_manifest(std::string_view text) {
    auto manifest = json::read_document<PlatformToolsManifest>(text, read_manifest);
    if (!manifest) return fail(manifest.error().text());
    return std::move(manifest).value();
}

}  // namespace tolven::adb_runtime
