/*
 * Pins how the platform-tools directory is found and how the manifest's adb path is resolved
 * inside it. The tests follow the lookup order: candidates from the executable's path, the first
 * usable candidate, the fallback, then the manifest path. Tests that need real files build them in
 * a temporary directory, while the path-only cases use invented absolute paths that need not
 * exist.
 */
#include <gtest/gtest.h>

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/fake_platform_tools.hpp"

namespace {
using namespace tolven::adb_runtime;
using tolven::testing::TempDir;
using tolven::testing::write_text;
namespace fs = std::filesystem;

// A sibling Resources directory is added only when the executable's parent is named exactly
// "MacOS"; "macos" does not count, and no .app directory is required. A bare file name has no
// parent directory and so gives no candidates.
TEST(PlatformToolsCandidates, FromTheExecutablePath) {
    struct Case {
        fs::path executable;
        std::vector<fs::path> expected;
    } cases[] = {
        {"/opt/tolven/tolven-bridge", {"/opt/tolven/platform-tools"}},
        {"/Apps/Tolven.app/Contents/MacOS/tolven-bridge",
         {"/Apps/Tolven.app/Contents/MacOS/platform-tools", "/Apps/Tolven.app/Contents/Resources/platform-tools"}},
        {"/Apps/Tolven.app/Contents/macos/tolven-bridge", {"/Apps/Tolven.app/Contents/macos/platform-tools"}},
        {"/MacOS/tolven-bridge", {"/MacOS/platform-tools", "/Resources/platform-tools"}},
        {"tolven-bridge", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_tools_candidates(c.executable), c.expected) << c.executable;
}

// Builds candidate directories in which the manifest or the inner platform-tools entry can be left
// out, or the entry made a plain file.
struct Layout {
    TempDir root;
    fs::path make(const std::string& name, bool manifest, int subdir /*0 none, 1 dir, 2 file*/) {
        fs::path d = root.path / name;
        fs::create_directories(d);
        if (manifest) write_text(d / "manifest.json", "{}");
        if (subdir == 1) fs::create_directories(d / "platform-tools");
        if (subdir == 2) write_text(d / "platform-tools", "");
        return d;
    }
};

// Each rejected candidate breaks one condition, so a check that is dropped shows up here. The
// second good directory proves that the search stops at the first match.
TEST(FindPlatformToolsDir, FirstCandidateHoldingManifestAndSubdirectory) {
    Layout l;
    const auto no_subdir = l.make("a", true, 0);
    const auto file_subdir = l.make("b", true, 2);
    const auto no_manifest = l.make("c", false, 1);
    const auto good = l.make("d", true, 1);
    const auto also_good = l.make("e", true, 1);
    const auto missing = l.root.path / "nothing";

    EXPECT_EQ(find_platform_tools_dir({no_subdir, file_subdir, no_manifest, missing}), std::nullopt);
    auto found = find_platform_tools_dir({no_subdir, good, also_good});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dir, good);
    EXPECT_EQ(found->manifestPath, good / "manifest.json");
}

TEST(FindPlatformToolsDir, SymbolicLinksAreFollowed) {
    Layout l;
    const auto real = l.make("real", true, 1);
    fs::create_directory_symlink(real, l.root.path / "link");
    auto found = find_platform_tools_dir({l.root.path / "link"});
    ASSERT_TRUE(found);
    // The answer keeps the link's own path and not the target it resolves to.
    EXPECT_EQ(found->dir, l.root.path / "link");
}

// The MacOS directory exists but holds no platform-tools, so the search must move on to the second
// candidate. The executable itself is never created.
TEST(FindPlatformToolsDir, MacOsBundleUsesResources) {
    Layout l;
    fs::create_directories(l.root.path / "Contents" / "MacOS");
    l.make("Contents/Resources/platform-tools", true, 1);
    auto found = find_platform_tools_dir(platform_tools_candidates(l.root.path / "Contents" / "MacOS" / "bridge"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dir, l.root.path / "Contents" / "Resources" / "platform-tools");
}

TEST(FallbackPlatformTools, ManifestPathIsInsideTheDirectory) {
    const auto location = fallback_platform_tools(fs::path("/opt/x/tolven-bridge"));
    EXPECT_FALSE(location.dir.empty());
    EXPECT_EQ(location.manifestPath, location.dir / "manifest.json");
    EXPECT_EQ(location.dir.filename(), "platform-tools");
}

// The outcome depends on where the test binary runs, so only the relation between the two paths is
// checked.
TEST(LocatePlatformTools, NeverFailsAndNamesTheManifest) {
    const auto location = locate_platform_tools();
    EXPECT_EQ(location.manifestPath, location.dir / "manifest.json");
}

// Any ".." component is refused, even in "platform-tools/../adb", which would stay inside. An
// absolute path is accepted only below the directory, compared by whole components:
// "platform-toolsX" shares the leading text but is outside. Accepted paths are not normalised, so
// "./" remains, and an empty path gives the directory with a trailing separator.
TEST(ResolveManifestAdbPath, RelativePathsAndContainment) {
    const PlatformToolsLocation loc{"/opt/tolven/platform-tools", "/opt/tolven/platform-tools/manifest.json"};
    struct Case {
        std::string relative;
        std::string expected;  // the path, or the failure text
        bool ok;
    } cases[] = {
        {"platform-tools/adb", "/opt/tolven/platform-tools/platform-tools/adb", true},
        {"adb", "/opt/tolven/platform-tools/adb", true},
        {"./platform-tools/adb", "/opt/tolven/platform-tools/./platform-tools/adb", true},
        {"", "/opt/tolven/platform-tools/", true},
        {"../adb", std::string(kAdbPathNotRelative), false},
        {"platform-tools/../adb", std::string(kAdbPathNotRelative), false},
        {"platform-tools/..", std::string(kAdbPathNotRelative), false},
        {"/usr/bin/adb", std::string(kAdbPathOutside), false},
        {"/opt/tolven/platform-tools/adb", "/opt/tolven/platform-tools/adb", true},
        {"/opt/tolven/platform-toolsX/adb", std::string(kAdbPathOutside), false},
        {"//host/share/adb", std::string(kAdbPathOutside), false},
    };
    for (const auto& c : cases) {
        auto r = resolve_manifest_adb_path(loc, PlatformToolsManifest{c.relative});
        // Stops the test on a mismatch, because the next line reads the value or the error
        // according to c.ok.
        ASSERT_EQ(r.ok(), c.ok) << c.relative;
        EXPECT_EQ(c.ok ? r->string() : r.error(), c.expected) << c.relative;
    }
}

// The trailing separator must neither be doubled in the result nor upset the containment check.
TEST(ResolveManifestAdbPath, DirectoryGivenWithATrailingSeparator) {
    const PlatformToolsLocation loc{"/opt/pt/", "/opt/pt/manifest.json"};
    auto r = resolve_manifest_adb_path(loc, PlatformToolsManifest{"platform-tools/adb"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->string(), "/opt/pt/platform-tools/adb");
}

TEST(ResolvePinnedAdb, MissingManifestIsAReadFailure) {
    TempDir root;
    const PlatformToolsLocation loc{root.path, root.path / "manifest.json"};
    auto r = resolve_pinned_adb(loc);
    ASSERT_FALSE(r.ok());
    // The prefix is followed by the system's own text for a missing file.
    EXPECT_EQ(r.error(), std::string(kManifestReadFailed) + "No such file or directory");
}

TEST(ResolvePinnedAdb, ManifestThatIsNotUtf8IsAReadFailure) {
    TempDir root;
    // The byte FF cannot occur in UTF-8. The fault is reported under the read prefix, before any
    // JSON parsing error.
    write_text(root.path / "manifest.json", "{\"adbRelativePath\": \"a\xff\"}");
    auto r = resolve_pinned_adb({root.path, root.path / "manifest.json"});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(kManifestReadFailed)) << r.error();
}

}  // namespace
