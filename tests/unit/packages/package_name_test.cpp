/*
 * Pins the names is_valid_package_name accepts: two or more parts joined by dots, each beginning
 * with an ASCII letter and continuing with ASCII letters, digits or underscores, within a length
 * limit.
 */
#include <gtest/gtest.h>

#include "packages/packages.hpp"

namespace tolven::packages {
namespace {

TEST(PackageName, AndroidGrammar) {
    // The two generated names test the limit from both sides: limit - 2 letters plus ".b" is
    // exactly the limit and passes, one letter more is refused. Names are std::string so that the
    // embedded NUL is part of the tested value.
    const std::pair<std::string, bool> cases[] = {
        {"com.example.app", true},
        {"com.tolven.remote", true},
        {"a.b", true},
        {"Com.Ex_ample.a1_", true},
        {"com.example", true},
        {std::string(kMaxPackageNameLength - 2, 'a') + ".b", true},
        {std::string(kMaxPackageNameLength - 1, 'a') + ".b", false},
        {"", false},
        {"android", false},  // one part only
        {"com..example", false},
        {".com.example", false},
        {"com.example.", false},
        {"com.1example", false},
        {"com._example", false},
        {"_com.example", false},
        {"com.exa mple", false},
        {" com.example", false},
        {"com.example ", false},
        {"com.exa'mple", false},
        {"com.example'; reboot; '", false},
        {"com.$(reboot).x", false},
        {"com.`id`.x", false},
        {"-k", false},
        {"--user.x", false},
        {"-com.example", false},
        {std::string("com.ex\0ample", 12), false},
        {"com.ex\tample", false},
        {"com.example\n", false},
        {"com.ex\x7f" "ample", false},
        {"com.ex\xc3\xa9mple", false},
        {"com.ex-ample", false},
        {"com/example", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_package_name(name), valid) << name;
}

}  // namespace
}  // namespace tolven::packages
