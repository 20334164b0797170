/*
 * Hands dumpsys package texts to parse_package_metadata and compares the whole result with one
 * expected value per table row. The rows pin three habits of the parser: a later version line
 * replaces an earlier one, a flag once set stays set, and reading ends at the heading of the
 * hidden block. A new parsing rule needs just a new row, since the loop treats rows alike.
 */
#include <gtest/gtest.h>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

// The braces for expected go version name, version code, then the two flags; {} means that nothing
// was read.
struct DumpCase {
    const char* name;
    const char* dump;
    PackageMetadata expected;
};

// Empty values differ by key: versionCode=20 followed by versionCode= ends as nullopt, while a
// versionName of blanks and a carriage return is trimmed to a present but empty text.
TEST(PackageMetadata, ReadsTheDump) {
    const DumpCase cases[] = {
        {"empty", "", {}},
        {"plain user app",
         "Packages:\n  Package [com.a] (1):\n    versionCode=12 minSdk=28 targetSdk=33\n    versionName=1.2\n"
         "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\n",
         {"1.2", "12", false, false}},
        {"last values win",
         "    versionName=2.0\n    versionCode=20\n    versionName=2.1\n    versionCode=21 minSdk=1\n",
         {"2.1", "21", false, false}},
        {"an empty last versionCode sets none", "versionCode=20\nversionCode=\n", {std::nullopt, std::nullopt, false, false}},
        {"an empty versionName is an empty text", "versionName=2.0\r\nversionName=   \r\n", {"", std::nullopt, false, false}},
        {"system and update flags", "flags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n", {std::nullopt, std::nullopt, true, true}},
        {"flags stick once set", "pkgFlags=[ SYSTEM UPDATED_SYSTEM_APP ]\nflags=[ HAS_CODE ]\n",
         {std::nullopt, std::nullopt, true, true}},
        {"a flags line holding only UPDATED_SYSTEM_APP sets both", "flags=[ UPDATED_SYSTEM_APP ]\n",
         {std::nullopt, std::nullopt, true, true}},
        {"a flag on a line of its own is not a flags line", "flags=[ HAS_CODE\n  UPDATED_SYSTEM_APP\n  SYSTEM\n]\n", {}},
        {"other keys are ignored", "privateFlags=[ SYSTEM UPDATED_SYSTEM_APP ]\n  minVersionCode=3\nsysflags=[ SYSTEM ]\n", {}},
        {"flags are case-sensitive", "flags=[ system updated_system_app ]\n", {}},
        {"the factory copy of an updated system app is not read",
         "Packages:\n  Package [com.tolven.remote] (a):\n    versionCode=300 minSdk=28\n    versionName=3.0.0\n"
         "    flags=[ SYSTEM HAS_CODE UPDATED_SYSTEM_APP ]\n\n"
         "Hidden system packages:\n  Package [com.tolven.remote] (b):\n    versionCode=100 minSdk=28\n"
         "    versionName=1.0.0\n    flags=[ SYSTEM HAS_CODE ]\n",
         {"3.0.0", "300", true, true}},
        {"nothing after the hidden block counts",
         "versionName=1\nHidden system packages:\nversionName=2\nflags=[ SYSTEM UPDATED_SYSTEM_APP ]\n",
         {"1", std::nullopt, false, false}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(parse_package_metadata(c.dump), c.expected) << c.name;
}

}  // namespace
}  // namespace tolven::packages
