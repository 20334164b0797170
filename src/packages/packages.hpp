#pragma once
// The apps of the selected remote: the package manager's listing, the package dump's metadata, the
// four categories with their labels and actions, the sort that puts the main app first, and the two
// actions that change the remote (uninstall of a user-installed app, removal of the main app's update).

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adb_runtime/adb_runtime.hpp"
#include "records/records.hpp"
#include "util/result.hpp"

namespace tolven::packages {

// The maker's main app.
inline constexpr std::string_view kMainAppPackage = "com.tolven.remote";

// Texts of the records.
inline constexpr std::string_view kLabelBrandSystemApp = "Sorvik system app";
inline constexpr std::string_view kLabelBrandApp = "Sorvik app";
inline constexpr std::string_view kLabelSystemApp = "System app";
inline constexpr std::string_view kLabelInstalledApp = "Installed app";
inline constexpr std::string_view kActionRestoreFactory = "restore-factory";
inline constexpr std::string_view kActionUninstall = "uninstall";
inline constexpr std::string_view kUninstalledSuffix = " uninstalled from the VX24.";
inline constexpr std::string_view kUninstallIncompleteSuffix = " uninstall did not complete";
inline constexpr std::string_view kRestoredMessage =
    "Sorvik update uninstalled. Open Sorvik on the VX24 and install the latest update from the device.";
inline constexpr std::string_view kRestoreIncompleteMessage = "Sorvik update uninstall did not complete";

// Failure texts.
inline constexpr std::string_view kListFailed = "Failed to list packages on selected VX24";
inline constexpr std::string_view kMetadataFailed = "Failed to read package metadata from selected VX24";
inline constexpr std::string_view kRefreshFailed = "Failed to refresh Sorvik package metadata";
inline constexpr std::string_view kNoLongerVisible = "Sorvik package is no longer visible on the selected VX24";
inline constexpr std::string_view kOnlyUserApps = "Only user-installed apps can be uninstalled here";
inline constexpr std::string_view kOnlyMainAppUpdate =
    "Only the Sorvik system app update can be uninstalled in this release";
inline constexpr std::string_view kNoInstalledUpdate = "Sorvik does not have an installed update on this VX24";

// Android caps a package name at this many characters.
inline constexpr std::size_t kMaxPackageNameLength = 255;

// --- Records ------------------------------------------------------------------------------------

// One parsed line of "pm list packages -f --show-versioncode".
struct PmPackageLine {
    std::string sourceDir;
    std::string packageName;
    std::optional<std::string> versionCode;

    bool operator==(const PmPackageLine&) const = default;
};

// What "dumpsys package NAME" adds. Empty: both texts none, both flags false.
struct PackageMetadata {
    std::optional<std::string> versionName;
    std::optional<std::string> versionCode;
    bool system = false;
    bool updatedSystemApp = false;

    bool operator==(const PackageMetadata&) const = default;
};

// --- Remote commands ----------------------------------------------------------------------------

// One shell run on the remote: the words (each reaches the remote as one literal word) to the output,
// whatever its exit code, or a run failure text. The operations below take one so that tests can
// stand in for the remote.
using ShellRunner = std::function<Result<adb_runtime::AdbCommandOutput>(const std::vector<std::string>& words)>;

// run_pinned_adb_shell on this remote.
ShellRunner pinned_shell(const adb_runtime::PlatformToolsLocation& location, const std::string& serial);

// The words of the commands, in order.
std::vector<std::string> list_packages_words();
std::vector<std::string> list_packages_words(std::string_view name_filter);
std::vector<std::string> dumpsys_package_words(std::string_view name);
std::vector<std::string> uninstall_words(std::string_view name);

// A requested name may reach the remote only when it follows Android's package-name grammar: at least
// two dot-separated parts, each an ASCII letter followed by letters, digits or "_", at most
// kMaxPackageNameLength in all. So no blank, quote, option dash, NUL or control character gets through.
bool is_valid_package_name(std::string_view name);

// --- Listing lines and metadata -----------------------------------------------------------------

// One trimmed line: "package:" path "=" name [" versionCode:" code]; none when it is not such a line.
std::optional<PmPackageLine> parse_pm_package_line(std::string_view line);

// The accepted lines of a listing, in output order, without de-duplication.
std::vector<PmPackageLine> collect_pm_packages(std::string_view output);

// The first entry whose name equals name byte for byte.
std::optional<PmPackageLine> find_package_entry(const std::vector<PmPackageLine>& entries, std::string_view name);

// The metadata of a package dump. Flags stick once set; the last versionName and versionCode lines
// win. Reading ends at "Hidden system packages:": what follows describes the factory copy of an
// updated system app, not the package that is active.
PackageMetadata parse_package_metadata(std::string_view dump);

// Runs the dump and reads it.
Result<PackageMetadata> read_package_metadata(const ShellRunner& shell, std::string_view name);

// --- Classification and order -------------------------------------------------------------------

// The name, ASCII-lower-cased, holds "sorvik" or "tolven".
bool is_brand_package(std::string_view name);

// The path begins with "/system/", "/product/", "/vendor/" or "/apex/".
bool is_on_system_partition(std::string_view source_dir);

records::PackageInfo build_package_info(const PmPackageLine& entry, const PackageMetadata& metadata);

// Rank (main app, brand apps, user apps, system apps), then the name byte by byte.
std::strong_ordering compare_packages(const records::PackageInfo& a, const records::PackageInfo& b);

// The stable sort by compare_packages.
void sort_packages(std::vector<records::PackageInfo>& packages);

// --- Operations ---------------------------------------------------------------------------------

// The classified, sorted apps of the remote (dumps only for brand and system-partition entries).
Result<std::vector<records::PackageInfo>> collect_packages(const ShellRunner& shell);

// The PackageList of the remote, stamped after sorting.
Result<records::PackageList> list_packages(const adb_runtime::PlatformToolsLocation& location,
                                           const std::string& device_id, const std::string& serial);

// The package's current state, from the listing filtered by its name and its dump.
Result<records::PackageInfo> refresh_package(const ShellRunner& shell, std::string_view name);

// Uninstalls a user-installed app. A command that ran but did not succeed is a result with ok false.
Result<records::PackageActionResult> uninstall_package(const ShellRunner& shell, std::string_view name);
Result<records::PackageActionResult> uninstall_package(const adb_runtime::PlatformToolsLocation& location,
                                                       std::string_view name, const std::string& serial);

// Removes the installed update of the main app, then re-reads it.
Result<records::PackageActionResult> restore_factory_app(const ShellRunner& shell, std::string_view name);
Result<records::PackageActionResult> restore_factory_app(const adb_runtime::PlatformToolsLocation& location,
                                                         std::string_view name, const std::string& serial);

// The uninstall command succeeded: exit code 0 and no "failure" (any case) on standard output.
bool uninstall_succeeded(const adb_runtime::AdbCommandOutput& output);

// A stream for the result records: trimmed, none when empty.
std::optional<std::string> trimmed_or_none(std::string_view stream);

}  // namespace tolven::packages
