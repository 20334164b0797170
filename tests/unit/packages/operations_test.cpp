/*
 * Runs the listing, uninstall and restore operations against a scripted remote, checking both
 * their results and the exact commands they send. A test queues replies with answer(), passes
 * shell() to the operation and then reads the recorded calls. A command without a scripted reply
 * comes back as failed, so an unplanned step shows in the result or in the call list. Uninstall
 * lists, dumps and then removes; restore dumps, removes, then lists and dumps again, so its tests
 * can queue two replies for the same dump words.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

using adb_runtime::AdbCommandOutput;
using Words = std::vector<std::string>;
using records::PackageCategory;

// A command that ran and exited badly is still a value with success false; an error Result, as
// made by fail(), stands for a command that could not be run at all.
AdbCommandOutput out(std::string stdout_text, bool success = true, std::string stderr_text = "") {
    return AdbCommandOutput{std::move(stdout_text), std::move(stderr_text), success};
}

// Stands in for the remote: answers by the exact words, records every call. A key's answers are used
// in turn; its last one keeps answering.
class FakeRemote {
public:
    // Calling this twice with the same words adds a second reply behind the first instead of
    // replacing it.
    void answer(const Words& words, Result<AdbCommandOutput> reply) { answers_[words].push_back(std::move(reply)); }

    // The callable keeps a pointer to this object, so the FakeRemote must outlive the operation
    // that uses it.
    ShellRunner shell() {
        return [this](const Words& words) -> Result<AdbCommandOutput> {
            // Recorded before the lookup, so that unscripted commands appear in calls too.
            calls.push_back(words);
            auto it = answers_.find(words);
            if (it == answers_.end()) return out("", false, "unexpected command");
            auto reply = it->second.front();
            // The last reply stays in the queue, so front() above has an element on each later
            // call with these words. The reply is a copy, which is why the pop does not affect it.
            if (it->second.size() > 1) it->second.pop_front();
            return reply;
        };
    }

    std::vector<Words> calls;

private:
    // The key is the full word list: the listing with a package name and the one without it are
    // separate entries.
    std::map<Words, std::deque<Result<AdbCommandOutput>>> answers_;
};

// Builds the block of one package; tests append a hidden block where they need one. The heading
// names x for any package, which works because the parser does not compare it with the name asked
// for.
std::string dump(const char* version_name, const char* version_code, const char* flags) {
    return std::string("Packages:\n  Package [x] (1):\n    versionCode=") + version_code +
           " minSdk=28\n    versionName=" + version_name + "\n    flags=[ " + flags + " ]\n";
}

// The unfiltered listing; uninstall and reread use the form with the package name as a further
// word.
const Words kList = {"pm", "list", "packages", "-f", "--show-versioncode"};

// Six packages are listed but four are dumped. The two others lie under /data/app and carry no
// brand name, so their listing line is all that is used.
TEST(Listing, DumpsOnlyBrandAndSystemPartitionEntries) {
    FakeRemote remote;
    remote.answer(kList, out("package:/data/app/~~a1b2==/com.example.app-x==/base.apk=com.example.app versionCode:42\n"
                             "package:/system/app/Settings/Settings.apk=com.android.settings versionCode:33\n"
                             "package:/system/priv-app/Remote/Remote.apk=com.tolven.remote versionCode:100\n"
                             "package:/data/app/~~q==/com.sorvik.tv-1/base.apk=com.sorvik.tv versionCode:5\n"
                             "package:/data/app/~~v==/com.android.vending-1/base.apk=com.android.vending versionCode:8\n"
                             "package:/vendor/app/Tuner/Tuner.apk=com.vendor.tuner\n"));
    remote.answer(dumpsys_package_words("com.android.settings"), out(dump("13", "33", "SYSTEM HAS_CODE")));
    // Version code 100 stands in the listing and in the hidden block, 300 in the first block. The
    // expected 300 shows that the dump overrides the listing and that the hidden copy does not
    // override the dump.
    remote.answer(dumpsys_package_words("com.tolven.remote"),
                  out(dump("3.0", "300", "SYSTEM HAS_CODE UPDATED_SYSTEM_APP") +
                      "Hidden system packages:\n  Package [com.tolven.remote] (2):\n    versionCode=100\n"
                      "    versionName=1.0\n"));
    remote.answer(dumpsys_package_words("com.sorvik.tv"), out(dump("5.1", "5", "HAS_CODE")));
    // One failed dump must not fail the listing as a whole; the entry is kept with what its line
    // gives.
    remote.answer(dumpsys_package_words("com.vendor.tuner"), out("", false, "dumpsys: boom"));

    auto list = collect_packages(remote.shell());
    ASSERT_TRUE(list) << list.error();
    // Dumps are requested in the order of the listing, before the result is sorted.
    EXPECT_EQ(remote.calls, (std::vector<Words>{kList,
                                                {"dumpsys", "package", "com.android.settings"},
                                                {"dumpsys", "package", "com.tolven.remote"},
                                                {"dumpsys", "package", "com.sorvik.tv"},
                                                {"dumpsys", "package", "com.vendor.tuner"}}));
    std::vector<std::string> order;
    for (const auto& p : *list) order.push_back(p.packageName);
    // The result is regrouped: brand apps, then user apps, then system apps. com.android.vending,
    // fifth in the listing, therefore comes third here.
    EXPECT_EQ(order, (std::vector<std::string>{"com.tolven.remote", "com.sorvik.tv", "com.android.vending",
                                               "com.example.app", "com.android.settings", "com.vendor.tuner"}));
    const auto& main = (*list)[0];
    EXPECT_EQ(main.category, PackageCategory::SorvikSystemApp);
    EXPECT_EQ(main.versionName, "3.0");
    EXPECT_EQ(main.versionCode, "300");
    // This action goes with UPDATED_SYSTEM_APP in the dump, the same flag restore_factory_app
    // demands before it removes anything.
    EXPECT_EQ(main.recommendedAction, "restore-factory");
    const auto& user = (*list)[3];
    EXPECT_EQ(user.sourceDir, "/data/app/~~a1b2==/com.example.app-x==/base.apk");
    EXPECT_EQ(user.versionCode, "42");
    // The listing carries no version name, so a package that is not dumped has none.
    EXPECT_EQ(user.versionName, std::nullopt);
    EXPECT_EQ(user.label, "Installed app");
    const auto& failed_dump = (*list)[5];  // the dump failed: listing values, system by its path
    EXPECT_EQ(failed_dump.versionName, std::nullopt);
    // Its listing line has no versionCode marker either, so there is nothing to fall back on.
    EXPECT_EQ(failed_dump.versionCode, std::nullopt);
    EXPECT_TRUE(failed_dump.system);
    EXPECT_EQ(failed_dump.category, PackageCategory::SystemApp);
}

TEST(Listing, Failures) {
    {
        FakeRemote remote;
        // Standard output holds blanks only, so the message is built from standard error, trimmed
        // at both ends.
        remote.answer(kList, out("  \n", false, "  cmd: Can't find service: package \n"));
        auto list = collect_packages(remote.shell());
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), "Failed to list packages on selected VX24: cmd: Can't find service: package");
    }
    {
        FakeRemote remote;
        // An error from the runner itself is passed on as it is, without the "Failed to list
        // packages" prefix.
        remote.answer(kList, fail(std::string("Pinned adb runtime not found")));
        auto list = collect_packages(remote.shell());
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), "Pinned adb runtime not found");
    }
    {
        FakeRemote remote;
        // Empty output from a successful command is an empty list, not an error.
        remote.answer(kList, out(""));
        auto list = collect_packages(remote.shell());
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty());
    }
}

// A path under /data/app and a name outside the brand: with a dump that lacks SYSTEM, this entry
// may be uninstalled.
const char* kUserLine = "package:/data/app/~~x==/com.example.app-1/base.apk=com.example.app versionCode:42\n";

// The two expected texts are the trimmed streams; nullopt means that nothing was left after
// trimming.
struct UninstallCase {
    const char* name;
    AdbCommandOutput command;
    bool ok;
    std::optional<std::string> stdout_text;
    std::optional<std::string> stderr_text;
};

// Success takes a good exit status and no "failure" in standard output, whatever its case:
// "Success? FAILURE." is not ok although it begins with Success. The word is not looked for in
// standard error, and silence with a good exit counts as done.
TEST(Uninstall, OutcomeOfTheCommand) {
    const UninstallCase cases[] = {
        {"success", out("Success\n"), true, "Success", std::nullopt},
        {"failure reported", out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"), false,
         "Failure [DELETE_FAILED_INTERNAL_ERROR]", std::nullopt},
        {"failure in other case", out("Success? FAILURE.\n"), false, "Success? FAILURE.", std::nullopt},
        {"non-zero exit", out("Success\n", false, " exit \n"), false, "Success", "exit"},
        {"standard error not examined", out("Success", true, "failure"), true, "Success", "failure"},
        {"empty output", out(" \n"), true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new remote for each row keeps replies and recorded calls from running over into the
        // next one.
        FakeRemote remote;
        remote.answer(list_packages_words("com.example.app"), out(kUserLine));
        remote.answer(dumpsys_package_words("com.example.app"), out(dump("1.0", "42", "HAS_CODE")));
        remote.answer(uninstall_words("com.example.app"), c.command);
        auto result = uninstall_package(remote.shell(), "com.example.app");
        // A removal that failed on the remote is still a value, with ok false. Errors are left to
        // refusals and failed lookups, so callers have to check both.
        ASSERT_TRUE(result) << result.error();
        // The listing and the dump come first because they decide whether the package may be
        // removed at all.
        EXPECT_EQ(remote.calls, (std::vector<Words>{{"pm", "list", "packages", "-f", "--show-versioncode", "com.example.app"},
                                                    {"dumpsys", "package", "com.example.app"},
                                                    {"pm", "uninstall", "com.example.app"}}));
        EXPECT_EQ(result->packageName, "com.example.app");
        EXPECT_EQ(result->action, "uninstall");
        EXPECT_EQ(result->ok, c.ok);
        EXPECT_EQ(result->message, c.ok ? "com.example.app uninstalled from the VX24."
                                        : "com.example.app uninstall did not complete");
        EXPECT_EQ(result->stdout_text, c.stdout_text);
        EXPECT_EQ(result->stderr_text, c.stderr_text);
        // Uninstall does not read the package again, so this field stays unset even when the
        // removal failed.
        EXPECT_FALSE(result->package);
    }
}

struct RefusalCase {
    const char* name;
    const char* requested;
    const char* listing;
    Result<AdbCommandOutput> dump;
    const char* failure;
};

// Refusal can rest on the flags, on the path alone when the dump fails, or on the name. In the
// last row com.example is asked for and only com.example.app is listed; the remote's filter also
// matches parts of names, so the entry has to be found by its exact name.
TEST(Uninstall, RefusalsRunNoUninstall) {
    const RefusalCase cases[] = {
        {"system flag in the dump", "com.example.app", kUserLine, out(dump("1", "1", "SYSTEM HAS_CODE")),
         "Only user-installed apps can be uninstalled here"},
        {"system partition", "com.android.settings", "package:/system/app/S.apk=com.android.settings\n",
         out("", false, "x"), "Only user-installed apps can be uninstalled here"},
        {"brand app", "com.sorvik.tv", "package:/data/app/s/base.apk=com.sorvik.tv\n", out(dump("1", "1", "HAS_CODE")),
         "Only user-installed apps can be uninstalled here"},
        {"main app", "com.tolven.remote", "package:/system/app/R.apk=com.tolven.remote\n",
         out(dump("1", "1", "SYSTEM UPDATED_SYSTEM_APP")), "Only user-installed apps can be uninstalled here"},
        {"vanished", "com.example.gone", "", out(""), "Sorvik package is no longer visible on the selected VX24"},
        {"only longer names listed", "com.example", kUserLine, out(""),
         "Sorvik package is no longer visible on the selected VX24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRemote remote;
        remote.answer(list_packages_words(c.requested), out(c.listing));
        remote.answer(dumpsys_package_words(c.requested), c.dump);
        auto result = uninstall_package(remote.shell(), c.requested);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
        // The error alone would not show whether the removal had been sent before the refusal, so
        // the recorded calls are checked too.
        for (const auto& call : remote.calls) EXPECT_NE(call, uninstall_words(c.requested));
    }
}

TEST(Uninstall, RefreshFailures) {
    FakeRemote remote;
    // Standard error is empty here, so the reason is taken from standard output: "oops\n" becomes
    // "oops".
    remote.answer(list_packages_words("com.example.app"), out("oops\n", false));
    auto result = uninstall_package(remote.shell(), "com.example.app");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to refresh Sorvik package metadata: oops");
}

TEST(Uninstall, NamesOutsideTheGrammarNeverReachTheRemote) {
    // std::string with an explicit length of 12 keeps the NUL and the five letters after it; as a
    // plain C string the name would end at com.ex, which is valid. The literal with \x01 is split
    // because the a of ample would otherwise be read as a further hex digit.
    const std::string names[] = {"com.exa'mple",  "com.example'; reboot; echo '", "$(reboot)",     "com.a b",
                                 "-k",            "--user",                       "",              " com.example",
                                 std::string("com.ex\0ample", 12), "com.example\n", "com.ex\x01" "ample"};
    for (const auto& name : names) {
        FakeRemote remote;
        auto result = uninstall_package(remote.shell(), name);
        ASSERT_FALSE(result) << name;
        // An invalid name gets the same answer as a package that is not listed; only the empty
        // call list shows that the name was checked before anything was sent.
        EXPECT_EQ(result.error(), "Sorvik package is no longer visible on the selected VX24");
        EXPECT_TRUE(remote.calls.empty()) << name;
        auto restore = restore_factory_app(remote.shell(), name);
        ASSERT_FALSE(restore);
        EXPECT_TRUE(remote.calls.empty()) << name;
    }
}

const Words kMainDump = {"dumpsys", "package", "com.tolven.remote"};
const Words kMainList = {"pm", "list", "packages", "-f", "--show-versioncode", "com.tolven.remote"};
const Words kMainUninstall = {"pm", "uninstall", "com.tolven.remote"};
const char* kMainLine = "package:/system/priv-app/Remote/Remote.apk=com.tolven.remote versionCode:300\n";

TEST(Restore, RemovesTheUpdateAndRereads) {
    FakeRemote remote;
    // Two replies for the same words: the first shows the installed update and lets the restore
    // proceed, the second answers the dump made after the removal, when the update flag is gone.
    remote.answer(kMainDump, out(dump("3.0", "300", "SYSTEM HAS_CODE UPDATED_SYSTEM_APP")));
    remote.answer(kMainDump, out(dump("1.0", "100", "SYSTEM HAS_CODE")));
    remote.answer(kMainUninstall, out("Success\n"));
    remote.answer(kMainList, out(kMainLine));
    auto result = restore_factory_app(remote.shell(), "com.tolven.remote");
    ASSERT_TRUE(result) << result.error();
    // The dump before the removal decides whether there is an update to remove; the listing and
    // dump after it supply the package in the result.
    EXPECT_EQ(remote.calls, (std::vector<Words>{kMainDump, kMainUninstall, kMainList, kMainDump}));
    EXPECT_EQ(result->packageName, "com.tolven.remote");
    EXPECT_EQ(result->action, "restore-factory");
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->message,
              "Sorvik update uninstalled. Open Sorvik on the VX24 and install the latest update from the device.");
    EXPECT_EQ(result->stdout_text, "Success");
    EXPECT_EQ(result->stderr_text, std::nullopt);
    ASSERT_TRUE(result->package);
    // Without the update flag the package is SorvikApp and offers no action, whereas the listing
    // test sees the same package with the flag as SorvikSystemApp.
    EXPECT_EQ(result->package->category, PackageCategory::SorvikApp);
    EXPECT_FALSE(result->package->actionable);
    EXPECT_EQ(result->package->versionName, "1.0");
    EXPECT_EQ(result->package->label, "Sorvik system app");
}

// The reread is attempted although the removal failed. The empty listing then leaves no entry to
// describe, which unsets package but does not turn the result into an error.
TEST(Restore, RereadFailureLeavesPackageNull) {
    FakeRemote remote;
    remote.answer(kMainDump, out(dump("3.0", "300", "SYSTEM UPDATED_SYSTEM_APP")));
    remote.answer(kMainUninstall, out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n", false));
    remote.answer(kMainList, out(""));
    auto result = restore_factory_app(remote.shell(), "com.tolven.remote");
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "Sorvik update uninstall did not complete");
    EXPECT_EQ(result->stdout_text, "Failure [DELETE_FAILED_INTERNAL_ERROR]");
    EXPECT_FALSE(result->package);
}

TEST(Restore, Refusals) {
    {
        FakeRemote remote;
        // The name is well formed but is not the one app this operation handles, so it is refused
        // before any command is sent.
        auto result = restore_factory_app(remote.shell(), "com.example.app");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Only the Sorvik system app update can be uninstalled in this release");
        EXPECT_TRUE(remote.calls.empty());
    }
    {
        // the hidden factory copy does not count as an update
        FakeRemote remote;
        remote.answer(kMainDump, out(dump("1.0", "100", "SYSTEM HAS_CODE") +
                                     "Hidden system packages:\n  flags=[ SYSTEM UPDATED_SYSTEM_APP ]\n"));
        auto result = restore_factory_app(remote.shell(), "com.tolven.remote");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Sorvik does not have an installed update on this VX24");
        // Just the first dump was sent: without an update neither the removal nor the reread is
        // started.
        EXPECT_EQ(remote.calls, (std::vector<Words>{kMainDump}));
    }
    {
        FakeRemote remote;
        // A dump that fails gets its own message, so it is not mistaken for a package without an
        // update.
        remote.answer(kMainDump, out("", false, "Permission denied"));
        auto result = restore_factory_app(remote.shell(), "com.tolven.remote");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to read package metadata from selected VX24: Permission denied");
    }
}

}  // namespace
}  // namespace tolven::packages
