// The metadata of "dumpsys package NAME".

#include "packages/packages.hpp"
#include "util/text.hpp"

namespace tolven::packages {

namespace {

// These keys are compared with the start of a trimmed line, so indentation in the dump does not
// matter but text before a key does.
constexpr std::string_view kVersionNameKey = "versionName=";
constexpr std::string_view kVersionCodeKey = "versionCode=";
constexpr std::string_view kFlagsKey = "flags=[";
constexpr std::string_view kPkgFlagsKey = "pkgFlags=[";
constexpr std::string_view kSystemFlag = "SYSTEM";
constexpr std::string_view kUpdatedSystemAppFlag = "UPDATED_SYSTEM_APP";
constexpr std::string_view kHiddenSystemPackages = "Hidden system packages:";

}  // namespace

PackageMetadata parse_package_metadata(std::string_view dump) {
    PackageMetadata metadata;
    for (auto raw : text::lines(dump)) {
        const auto line = text::trim(raw);
        if (line.starts_with(kHiddenSystemPackages)) break;
        if (line.starts_with(kVersionNameKey)) {
            metadata.versionName = std::string(text::trim(line.substr(kVersionNameKey.size())));
        } else if (line.starts_with(kVersionCodeKey)) {
            const auto words = text::split_white_space(line.substr(kVersionCodeKey.size()));
            if (words.empty())
                metadata.versionCode.reset();
            else
                metadata.versionCode = std::string(words.front());
        } else if (line.starts_with(kFlagsKey) || line.starts_with(kPkgFlagsKey)) {
            if (text::contains(line, kSystemFlag)) metadata.system = true;
            if (text::contains(line, kUpdatedSystemAppFlag)) metadata.updatedSystemApp = true;
        }
    }
    return metadata;
}

// Fails only when the command does; a dump without known lines gives default metadata.
Result<PackageMetadata> read_package_metadata(const ShellRunner& shell, std::string_view name) {
    auto run = shell(dumpsys_package_words(name));
    if (!run) return fail(std::move(run).error());
    if (!run->success) return fail(adb_runtime::adb_failure_message(kMetadataFailed, *run));
    return parse_package_metadata(run->stdout_text);
}

}  // namespace tolven::packages
