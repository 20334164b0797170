/*
 * Checks which origins may use the bridge, in two stages. build_origin_policy merges the built-in
 * list with two optional settings, passed as arguments or read from the environment, and
 * check_origin then judges a single origin against that policy. Web origins are looked up in the
 * allowed set, while extension origins are compared with the one extension origin only. Both
 * stages trim whitespace and trailing slashes, so an accepted origin comes back in its trimmed
 * form.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "server/origin_defaults.hpp"
#include "server/origin_policy.hpp"

using namespace tolven::server;

namespace {

// Built from the constant, so the tests hold for whatever id is built in.
const std::string kDefaultExtension = "chrome-extension://" + std::string(kBuiltInExtensionId);
// Well formed, 32 letters from "a" to "p", but not the built-in id. Refusals of it are therefore
// due to the policy and not to its form.
const std::string kOtherId = "abcdefghijklmnopabcdefghijklmnop";

// The reply of check_origin as one text: the origin, or "status message".
std::string verdict(const OriginPolicy& policy, std::optional<std::string_view> origin) {
    auto r = check_origin(policy, origin);
    if (r) return *r;
    return std::to_string(r.error().status) + " " + r.error().message;
}

}  // namespace

TEST(OriginPolicyBuild, BuiltInsWhenNothingIsSet) {
    const OriginPolicy policy = build_origin_policy(std::nullopt, std::nullopt);
    EXPECT_EQ(policy.allowed,
              (std::set<std::string>{"http://127.0.0.1:8081", "http://localhost:8081", "http://127.0.0.1:8082",
                                     "http://localhost:8082", "https://app.tolven.example"}));
    EXPECT_EQ(policy.extensionOrigin, kDefaultExtension);
    // The built-in id has to meet the same rule as a configured one: 32 letters from "a" to "p".
    EXPECT_EQ(kBuiltInExtensionId.size(), 32u);
    for (char c : kBuiltInExtensionId) EXPECT_TRUE(c >= 'a' && c <= 'p');
}

TEST(OriginPolicyBuild, AllowedOriginsVariableAddsOnlyRealEntries) {
    // Empty entries and those with only blanks, slashes or stars are dropped. Trimming includes
    // the no-break space, bytes C2 A0, and several slashes at the end. The last entry loses its
    // slash and then equals a built-in one, so the set doesn't grow.
    const OriginPolicy policy =
        build_origin_policy(",  , / ,*,***,\t https://tv.example.org// \xC2\xA0,https://*.example.org,"
                            "chrome-extension://" + kOtherId + ",http://localhost:8081/",
                            std::nullopt);
    // The variable adds to the built-in origins and doesn't replace them, so the expected set
    // starts from those.
    std::set<std::string> expected(kBuiltInAllowedOrigins.begin(), kBuiltInAllowedOrigins.end());
    expected.insert("https://tv.example.org");
    expected.insert("https://*.example.org");
    expected.insert("chrome-extension://" + kOtherId);
    EXPECT_EQ(policy.allowed, expected);

    EXPECT_EQ(verdict(policy, "https://tv.example.org"), "https://tv.example.org");
    // A "*" inside an entry is ordinary text, not a pattern.
    EXPECT_EQ(verdict(policy, "https://a.example.org"), "403 Forbidden bridge origin");
    EXPECT_EQ(verdict(policy, "https://*.example.org"), "https://*.example.org");
    // An extension origin in the list admits nothing: extensions are judged by the extension id alone.
    EXPECT_EQ(verdict(policy, "chrome-extension://" + kOtherId), "403 Forbidden bridge origin");
}

// One bad byte discards the whole variable, including the valid entry in front of it. For the
// extension id this means the built-in one stays in force, unlike a readable but malformed id.
TEST(OriginPolicyBuild, InvalidUtf8CountsAsUnset) {
    const OriginPolicy policy = build_origin_policy("https://x.example,\xFF", "\xC0\xAF" + kOtherId);
    EXPECT_EQ(policy.allowed.size(), kBuiltInAllowedOrigins.size());
    EXPECT_EQ(policy.extensionOrigin, kDefaultExtension);
}

// A variable that is set but malformed or empty does not fall back to the built-in id. It leaves
// no extension origin at all, so even the default extension is refused.
TEST(OriginPolicyBuild, ExtensionIdVariable) {
    struct Case {
        std::string value;
        std::optional<std::string> origin;
    };
    // The first value is trimmed, including the em space E2 80 83, and put into lower case before
    // its length and letters are checked.
    const Case cases[] = {
        {" \tABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\xE2\x80\x83", "chrome-extension://" + kOtherId},
        {kOtherId, "chrome-extension://" + kOtherId},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {kOtherId.substr(1), std::nullopt},                // 31 letters
        {kOtherId + "a", std::nullopt},                    // 33 letters
        {"q" + kOtherId.substr(1), std::nullopt},          // a letter after "p"
        {"1" + kOtherId.substr(1), std::nullopt},          // a digit
        {"\xC3\xA0" + kOtherId.substr(2), std::nullopt},   // non-ASCII, 32 bytes
    };
    for (const auto& c : cases) {
        const OriginPolicy policy = build_origin_policy(std::nullopt, c.value);
        EXPECT_EQ(policy.extensionOrigin, c.origin) << c.value;
        if (!c.origin) {
            EXPECT_EQ(verdict(policy, kDefaultExtension), "403 Forbidden bridge origin") << c.value;
            EXPECT_EQ(verdict(policy, "chrome-extension://" + kOtherId), "403 Forbidden bridge origin");
        }
    }
}

TEST(OriginPolicyBuild, ReadsTheEnvironment) {
    ASSERT_EQ(setenv(kAllowedOriginsVariable, " https://env.example/ ", 1), 0);
    ASSERT_EQ(setenv(kExtensionIdVariable, kOtherId.c_str(), 1), 0);
    const OriginPolicy configured = build_origin_policy();
    // The variables are removed before the checks, so they don't reach later tests in the same
    // process. It also shows that the finished policy keeps its values and doesn't read the
    // environment again.
    unsetenv(kAllowedOriginsVariable);
    unsetenv(kExtensionIdVariable);
    EXPECT_TRUE(configured.allowed.contains("https://env.example"));
    EXPECT_EQ(configured.extensionOrigin, "chrome-extension://" + kOtherId);

    const OriginPolicy plain = build_origin_policy();
    EXPECT_FALSE(plain.allowed.contains("https://env.example"));
    EXPECT_EQ(plain.extensionOrigin, kDefaultExtension);
}

TEST(CheckOrigin, Verdicts) {
    const OriginPolicy policy = build_origin_policy(std::nullopt, std::nullopt);
    struct Case {
        std::optional<std::string> origin;
        std::string verdict;
    };
    const Case cases[] = {
        {std::nullopt, "403 Missing bridge origin"},
        {"", "403 Missing bridge origin"},
        {"   \t ", "403 Missing bridge origin"},
        {"*", "403 Wildcard bridge origin rejected"},
        {"***", "403 Wildcard bridge origin rejected"},
        {" **/ ", "403 Wildcard bridge origin rejected"},
        {"/", "403 Wildcard bridge origin rejected"},
        {"///", "403 Wildcard bridge origin rejected"},
        {"  http://localhost:8081/ ", "http://localhost:8081"},
        {"http://localhost:8081///", "http://localhost:8081"},
        {"\xC2\xA0http://127.0.0.1:8082\xE3\x80\x80", "http://127.0.0.1:8082"},
        {"HTTP://LOCALHOST:8081", "403 Forbidden bridge origin"},
        {"http://localhost:8083", "403 Forbidden bridge origin"},
        {"http://localhost", "403 Forbidden bridge origin"},
        {"https://app.tolven.example", "https://app.tolven.example"},
        {"null", "403 Forbidden bridge origin"},
        {kDefaultExtension, kDefaultExtension},
        {" " + kDefaultExtension + "/", kDefaultExtension},
        {"chrome-extension://" + kOtherId, "403 Forbidden bridge origin"},
        {"chrome-extension://", "403 Forbidden bridge origin"},
        {"Chrome-Extension://" + std::string(kBuiltInExtensionId), "403 Forbidden bridge origin"},
    };
    for (const auto& c : cases) {
        // The view points into the row's own string, which outlives the call.
        const auto origin = c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
        EXPECT_EQ(verdict(policy, origin), c.verdict) << (c.origin ? *c.origin : "<none>");
    }
}

// An extension prefix in another letter case is an ordinary web origin and may be listed.
TEST(CheckOrigin, OtherCaseExtensionPrefixIsLookedUpInTheList) {
    // Only the lower-case prefix marks an extension. This spelling goes through the list, is found
    // there, and comes back with its letter case unchanged.
    const std::string listed = "Chrome-Extension://" + kOtherId;
    const OriginPolicy policy = build_origin_policy(listed, std::nullopt);
    EXPECT_EQ(verdict(policy, listed), listed);
}
