/*
 * Pins which manifest texts parse, what a refusal must mention, and how the faults look once they
 * pass through resolve_pinned_adb. The first two tests call the parser on plain strings; the last
 * writes manifests to disk and resolves them.
 */
#include <gtest/gtest.h>

#include "adb_runtime/adb_runtime.hpp"
#include "adb_runtime/fake_platform_tools.hpp"

namespace {
using namespace tolven::adb_runtime;

TEST(ParsePlatformToolsManifest, AcceptedForms) {
    struct Case {
        std::string text, path;
    } cases[] = {
        {R"({"adbRelativePath": "platform-tools/adb"})", "platform-tools/adb"},
        {R"( {"x": [1, {"y": null}], "adbRelativePath": "a\u00e9\/b", "z": 1e3} )", "a\xC3\xA9/b"},
        {R"(["platform-tools/adb"])", "platform-tools/adb"},
        {"{\"adbRelativePath\": \"\"}\n\n", ""},
    };
    for (const auto& c : cases) {
        auto m = parse_platform_tools_manifest(c.text);
        ASSERT_TRUE(m.ok()) << c.text << ": " << m.error();
        EXPECT_EQ(m->adbRelativePath, c.path);
    }
}

// A repeated key, a second array element and text after the document are errors and are not
// ignored. Only a fragment of each message is compared, so the remaining wording may change.
TEST(ParsePlatformToolsManifest, RefusedForms) {
    struct Case {
        std::string text;
        std::string mentions;  // a piece the description must hold
    } cases[] = {
        {R"({})", "adbRelativePath"},
        {R"({"adbRelativePath": "a", "adbRelativePath": "b"})", "adbRelativePath"},
        {R"({"adbRelativePath": 5})", "line 1"},
        {R"([])", "struct PlatformToolsManifest with 1 element"},
        {R"(["a", "b"])", "line 1"},
        {R"("platform-tools/adb")", "struct PlatformToolsManifest"},
        {R"({"adbRelativePath": "a"} x)", "line 1"},
        {R"({"adbRelativePath": "a")", "line 1"},
        {"", "line 1"},
    };
    for (const auto& c : cases) {
        auto m = parse_platform_tools_manifest(c.text);
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_NE(m.error().find(c.mentions), std::string::npos) << c.text << " -> " << m.error();
    }
}

TEST(ResolvePinnedAdb, ManifestFaultsCarryTheirPrefix) {
    tolven::testing::FakePlatformTools fake;
    fake.manifest(R"({"adbRelativePath": "platform-tools/adb"})");
    auto ok = resolve_pinned_adb(fake.location());
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, fake.adb);

    // The manifest is read again on each call, so rewriting it changes the next answer.
    fake.manifest(R"([])");
    auto invalid = resolve_pinned_adb(fake.location());
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(invalid.error().starts_with("Invalid Platform-Tools manifest JSON: ")) << invalid.error();

    // This parses correctly as the array form and is refused later by the path check, so the
    // message has no JSON prefix.
    fake.manifest(R"(["../../adb"])");
    EXPECT_EQ(resolve_pinned_adb(fake.location()).error(), "Pinned adb path must be relative to bridge/platform-tools");
}

}  // namespace
