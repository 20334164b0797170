/*
 * Checks how a package line and its dumped metadata become a PackageInfo, and how a list of those
 * is sorted. Classification looks at the package name, the source path and the metadata flags;
 * sorting then ranks by group and, within a group, by the bytes of the name. The sort tests build
 * their input through build_package_info, so a change in classification can show up there too.
 */
#include <gtest/gtest.h>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

using records::PackageCategory;

// One row of input and expected output. The entry is filled by position as path, package name and
// version code; the metadata as version name, version code, system flag and updated flag.
// Reordering the fields of either struct would change what the rows mean.
struct ClassCase {
    PmPackageLine entry;
    PackageMetadata metadata;
    const char* label;
    PackageCategory category;
    bool actionable;
    std::optional<std::string> action;
    bool system;
    bool candidate;
};

TEST(Classification, FirstMatchingRow) {
    // The first two rows share a package line, and the updated flag decides whether a factory
    // restore is offered; the label stays the same while the category changes. The fourth row is
    // updated too but is another brand package, so it gets no action. Brand comes before system:
    // that row lies under /system and is still a brand app. For the others, either the system flag
    // or the start of the path is enough, with case respected, so /System and /data/system do not
    // count.
    const ClassCase cases[] = {
        {{"/system/priv-app/R/R.apk", "com.tolven.remote", "1"}, {"3", "300", true, true},
         "Sorvik system app", PackageCategory::SorvikSystemApp, true, "restore-factory", true, true},
        {{"/system/priv-app/R/R.apk", "com.tolven.remote", "1"}, {"1", "100", true, false},
         "Sorvik system app", PackageCategory::SorvikApp, false, std::nullopt, true, true},
        {{"/data/app/x/base.apk", "com.sorvik.tv", std::nullopt}, {}, "Sorvik app", PackageCategory::SorvikApp, false,
         std::nullopt, false, true},
        {{"/system/app/x.apk", "org.TOLVEN.helper", std::nullopt}, {std::nullopt, std::nullopt, true, true}, "Sorvik app",
         PackageCategory::SorvikApp, false, std::nullopt, true, true},
        {{"/data/app/x/base.apk", "com.android.chrome", "5"}, {std::nullopt, std::nullopt, true, false}, "System app",
         PackageCategory::SystemApp, false, std::nullopt, true, false},
        {{"/vendor/app/v.apk", "com.vendor.app", std::nullopt}, {}, "System app", PackageCategory::SystemApp, false,
         std::nullopt, true, false},
        {{"/apex/com.android.x/a.apk", "com.android.x", std::nullopt}, {}, "System app", PackageCategory::SystemApp,
         false, std::nullopt, true, false},
        {{"/product/app/p.apk", "com.p", std::nullopt}, {}, "System app", PackageCategory::SystemApp, false,
         std::nullopt, true, false},
        // an updated system app living under /data/app, never dumped, looks like an installed app
        {{"/data/app/~~z==/com.android.vending-1/base.apk", "com.android.vending", "8"}, {}, "Installed app",
         PackageCategory::InstalledApp, false, std::nullopt, false, false},
        {{"/System/app/x.apk", "com.x", std::nullopt}, {}, "Installed app", PackageCategory::InstalledApp, false,
         std::nullopt, false, false},
        {{"/data/system/x.apk", "com.x", std::nullopt}, {}, "Installed app", PackageCategory::InstalledApp, false,
         std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        const auto info = build_package_info(c.entry, c.metadata);
        // Names the failing row, which the plain comparisons below would not show.
        SCOPED_TRACE(c.entry.packageName + " " + c.entry.sourceDir);
        EXPECT_EQ(info.packageName, c.entry.packageName);
        EXPECT_EQ(info.label, c.label);
        EXPECT_EQ(info.category, c.category);
        EXPECT_EQ(info.actionable, c.actionable);
        EXPECT_EQ(info.recommendedAction, c.action);
        EXPECT_EQ(info.system, c.system);
        EXPECT_EQ(info.sorvikCandidate, c.candidate);
        EXPECT_EQ(info.updatedSystemApp, c.metadata.updatedSystemApp);
        EXPECT_EQ(info.sourceDir, c.entry.sourceDir);
    }
}

TEST(Classification, VersionsPreferTheDump) {
    auto info = build_package_info({"/data/app/a.apk", "com.a", "42"}, {});
    EXPECT_EQ(info.versionCode, "42");
    EXPECT_EQ(info.versionName, std::nullopt);
    // Both sources give a code, and 43 from the dump replaces 42 from the package line. With no
    // metadata, as above, 42 is kept.
    info = build_package_info({"/system/app/a.apk", "com.a", "42"}, {"2.1", "43", false, false});
    EXPECT_EQ(info.versionCode, "43");
    EXPECT_EQ(info.versionName, "2.1");
    // With no code in either source the result stays empty, even though the dump supplies a
    // version name.
    info = build_package_info({"/system/app/a.apk", "com.a", std::nullopt}, {"2.1", std::nullopt, false, false});
    EXPECT_EQ(info.versionCode, std::nullopt);
}

TEST(Classification, BrandWords) {
    // A brand word matches anywhere in the name and in any case, but its letters must be adjacent:
    // a dot inside the word breaks the match.
    const std::pair<const char*, bool> cases[] = {
        {"com.tolven.remote", true}, {"com.TOLVEN.x", true}, {"sorvik", true}, {"com.mySorvikApp", true},
        {"com.tolve.n", false},      {"com.sorvi.k", false}, {"", false},
    };
    for (const auto& [name, brand] : cases) EXPECT_EQ(is_brand_package(name), brand) << name;
}

// The metadata is left empty, so the path alone decides whether the package counts as a system
// app.
records::PackageInfo named(const char* name, bool system) {
    return build_package_info({system ? "/system/app/x.apk" : "/data/app/x.apk", name, std::nullopt}, {});
}

std::vector<std::string> names(const std::vector<records::PackageInfo>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.packageName);
    return out;
}

TEST(Sort, MainAppBrandUserSystem) {
    std::vector<records::PackageInfo> list = {named("com.b", false), named("com.a", true),
                                              named("com.tolven.remote", true), named("com.sorvik.tv", false),
                                              named("com.a2", false)};
    sort_packages(list);
    // com.a has the smallest name but comes last, because the group is compared before the name
    // and it is a system app. com.a2 and com.b share a group and are ordered by name.
    EXPECT_EQ(names(list), (std::vector<std::string>{"com.tolven.remote", "com.sorvik.tv", "com.a2", "com.b", "com.a"}));
}

TEST(Sort, ByteOrderAndStability) {
    std::vector<records::PackageInfo> list = {named("com.ab", false), named("com.a", false), named("com.B", false),
                                              named("com.\xc3\xa9", false), named("com.a", false)};
    // The version codes mark the two com.a entries, which are otherwise identical, so that their
    // order can be checked after sorting.
    list[1].versionCode = "first";
    list[4].versionCode = "second";
    sort_packages(list);
    // 'B' (0x42) sorts before 'a' (0x61), and com.a before the longer com.ab. The byte 0xC3 must
    // come last, which needs an unsigned comparison; as a signed char it would be negative and
    // sort first.
    EXPECT_EQ(names(list), (std::vector<std::string>{"com.B", "com.a", "com.a", "com.ab", "com.\xc3\xa9"}));
    EXPECT_EQ(list[1].versionCode, "first");
    EXPECT_EQ(list[2].versionCode, "second");
    // The two differ in version code and still compare equal, so only a stable sort keeps "first"
    // ahead of "second".
    EXPECT_EQ(compare_packages(list[1], list[2]), std::strong_ordering::equal);
    // By name alone com.a would come first, so this result depends on the group rank.
    EXPECT_EQ(compare_packages(named("com.tolven.remote", true), named("com.a", false)), std::strong_ordering::less);
    EXPECT_EQ(compare_packages(named("com.z", true), named("com.a", false)), std::strong_ordering::greater);
}

}  // namespace
}  // namespace tolven::packages
