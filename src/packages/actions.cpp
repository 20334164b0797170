// The two actions that change the remote: uninstall of a user-installed app and removal of the main
// app's update.

#include "packages/packages.hpp"
#include "util/text.hpp"

namespace tolven::packages {

namespace {

// Must stay lower case, because it is searched for in lower-cased output.
constexpr std::string_view kFailureWord = "failure";

// Both streams go into the result whether or not the action worked; a stream that is blank after
// trimming becomes an absent field.
records::PackageActionResult action_result(std::string_view name, std::string_view action, bool ok,
                                           std::string message, const adb_runtime::AdbCommandOutput& run) {
    records::PackageActionResult result;
    result.packageName = std::string(name);
    result.action = std::string(action);
    result.ok = ok;
    result.message = std::move(message);
    result.stdout_text = trimmed_or_none(run.stdout_text);
    result.stderr_text = trimmed_or_none(run.stderr_text);
    return result;
}

}  // namespace

// A successful run is not enough, since pm can report a refusal as text: stdout "Failure [X]" with
// a successful run still counts as failed. The word is matched in any case and at any position.
bool uninstall_succeeded(const adb_runtime::AdbCommandOutput& output) {
    return output.success && text::to_ascii_lower(output.stdout_text).find(kFailureWord) == std::string::npos;
}

std::optional<std::string> trimmed_or_none(std::string_view stream) {
    const auto trimmed = text::trim(stream);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Looks the package up afresh, so callers decide on the remote's present state and not on an
// earlier list.
Result<records::PackageInfo> refresh_package(const ShellRunner& shell, std::string_view name) {
    // A name outside the grammar can name no package; it never reaches the remote's shell.
    if (!is_valid_package_name(name)) return fail(std::string(kNoLongerVisible));
    auto run = shell(list_packages_words(name));
    if (!run) return fail(std::move(run).error());
    if (!run->success) return fail(adb_runtime::adb_failure_message(kRefreshFailed, *run));
    // The name given to pm is a filter that matches parts of names, so the output can hold other
    // packages and the wanted entry still has to be picked out.
    const auto entry = find_package_entry(collect_pm_packages(run->stdout_text), name);
    if (!entry) return fail(std::string(kNoLongerVisible));
    PackageMetadata metadata;
    // A failed dump is not an error here: the metadata stays at its defaults and the package is
    // built from its list line alone.
    if (auto read = read_package_metadata(shell, name)) metadata = std::move(read).value();
    return build_package_info(*entry, metadata);
}

// The category is checked before anything is removed, which also turns away brand apps and the
// main app, since neither is classed as InstalledApp. A command that could not be run is an error,
// whereas one that ran and failed gives a result with ok false and its output.
Result<records::PackageActionResult> uninstall_package(const ShellRunner& shell, std::string_view name) {
    auto package = refresh_package(shell, name);
    if (!package) return fail(std::move(package).error());
    if (package->category != records::PackageCategory::InstalledApp) return fail(std::string(kOnlyUserApps));

    auto run = shell(uninstall_words(name));
    if (!run) return fail(std::move(run).error());
    const bool ok = uninstall_succeeded(*run);
    return action_result(name, kActionUninstall, ok,
                         std::string(name) + std::string(ok ? kUninstalledSuffix : kUninstallIncompleteSuffix), *run);
}

Result<records::PackageActionResult> uninstall_package(const adb_runtime::PlatformToolsLocation& location,
                                                       std::string_view name, const std::string& serial) {
    return uninstall_package(pinned_shell(location, serial), name);
}

// Uses the same pm command as a plain uninstall: on an updated system app it removes the update
// and brings back the factory version. That is why the update flag must be confirmed first, and
// why unreadable metadata ends the action here although refresh_package tolerates it.
Result<records::PackageActionResult> restore_factory_app(const ShellRunner& shell, std::string_view name) {
    if (name != kMainAppPackage) return fail(std::string(kOnlyMainAppUpdate));
    auto metadata = read_package_metadata(shell, kMainAppPackage);
    if (!metadata) return fail(std::move(metadata).error());
    if (!metadata->updatedSystemApp) return fail(std::string(kNoInstalledUpdate));

    auto run = shell(uninstall_words(kMainAppPackage));
    if (!run) return fail(std::move(run).error());
    const bool ok = uninstall_succeeded(*run);
    auto result = action_result(kMainAppPackage, kActionRestoreFactory, ok,
                                std::string(ok ? kRestoredMessage : kRestoreIncompleteMessage), *run);
    // Read after the command, so the package shows the state it left behind. If this lookup fails,
    // the outcome is still returned, just without the package.
    if (auto package = refresh_package(shell, kMainAppPackage)) result.package = std::move(package).value();
    return result;
}

Result<records::PackageActionResult> restore_factory_app(const adb_runtime::PlatformToolsLocation& location,
                                                         std::string_view name, const std::string& serial) {
    return restore_factory_app(pinned_shell(location, serial), name);
}

}  // namespace tolven::packages
