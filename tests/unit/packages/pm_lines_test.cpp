/*
 * Covers the path from raw pm list output to one entry: parse_pm_package_line splits a line,
 * collect_pm_packages applies this to whole output and drops what does not parse, and
 * find_package_entry picks an entry by name.
 */
#include <gtest/gtest.h>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

struct LineCase {
    const char* line;
    std::optional<PmPackageLine> expected;
};

TEST(PmPackageLine, ParsesTheListingGrammar) {
    const LineCase cases[] = {
        {"package:/data/app/~~a1b2==/com.example.app-x==/base.apk=com.example.app versionCode:42",
         PmPackageLine{"/data/app/~~a1b2==/com.example.app-x==/base.apk", "com.example.app", "42"}},
        {"package:/system/app/Foo/Foo.apk=com.foo", PmPackageLine{"/system/app/Foo/Foo.apk", "com.foo", std::nullopt}},
        {"package:/system/app/Foo/Foo.apk=com.foo versionCode:", PmPackageLine{"/system/app/Foo/Foo.apk", "com.foo", ""}},
        {"package:/a.apk=com.foo versionCode:  7 ", PmPackageLine{"/a.apk", "com.foo", "7"}},
        // the last marker counts
        {"package:/a versionCode:1.apk=com.foo versionCode:9", PmPackageLine{"/a versionCode:1.apk", "com.foo", "9"}},
        // case-sensitive marker: part of the name
        {"package:/a.apk=com.foo versioncode:9", PmPackageLine{"/a.apk", "com.foo versioncode:9", std::nullopt}},
        {"package:=", PmPackageLine{"", "", std::nullopt}},
        {"package:/a.apk=", PmPackageLine{"/a.apk", "", std::nullopt}},
        {"package:/data/app/base.apk", std::nullopt},
        {"package:/data/app/base.apk versionCode:3", std::nullopt},
        {"Package:/a.apk=com.foo", std::nullopt},
        {"/a.apk=com.foo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pm_package_line(c.line), c.expected) << c.line;
}

TEST(PmPackageLine, CollectsAcceptedLinesInOrder) {
    // The odd lines matter: leading blanks, a tab and a carriage return are trimmed away, lines
    // without the prefix or without "=" are skipped, and the last line counts though no newline
    // ends it.
    const std::string output =
        "  package:/system/app/A.apk=com.a versionCode:1\r\n"
        "WARNING: linker: something\n"
        "package:/data/app/B.apk=com.b\n"
        "\n"
        "package:broken-line\n"
        "\tpackage:/data/app/B.apk=com.b versionCode:2   \n"
        "package:/data/app/C.apk=com.c";
    const std::vector<PmPackageLine> expected = {
        {"/system/app/A.apk", "com.a", "1"},
        {"/data/app/B.apk", "com.b", std::nullopt},
        {"/data/app/B.apk", "com.b", "2"},  // no de-duplication
        {"/data/app/C.apk", "com.c", std::nullopt},
    };
    EXPECT_EQ(collect_pm_packages(output), expected);
    EXPECT_TRUE(collect_pm_packages("").empty());
}

TEST(PmPackageLine, FindsTheFirstExactName) {
    const std::vector<PmPackageLine> entries = {
        {"/data/app/1.apk", "com.example.app.pro", std::nullopt},
        {"/data/app/2.apk", "com.example.app", "1"},
        {"/data/app/3.apk", "com.example.app", "2"},
    };
    // The first entry merely begins with the wanted name and is passed over; of the two exact
    // matches the earlier one is returned.
    auto found = find_package_entry(entries, "com.example.app");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sourceDir, "/data/app/2.apk");
    EXPECT_FALSE(find_package_entry(entries, "com.example"));
    EXPECT_FALSE(find_package_entry(entries, "COM.EXAMPLE.APP"));
    EXPECT_FALSE(find_package_entry({}, "com.example.app"));
}

}  // namespace
}  // namespace tolven::packages
