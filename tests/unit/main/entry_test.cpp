/*
 * Pins the debug text of a mode error: a message is quoted and escaped, an error code is spelled
 * out with its number and kind.
 */
#include <gtest/gtest.h>

#include "main/entry.hpp"

using namespace tolven;

TEST(ModeError, DebugDescriptions) {
    EXPECT_EQ(entry::describe_mode_error(entry::ModeError(std::string("No active IPv4 LAN"))), "\"No active IPv4 LAN\"");
    EXPECT_EQ(entry::describe_mode_error(entry::ModeError(std::string("a\"b\\c"))), "\"a\\\"b\\\\c\"");
    // The number 98 is Linux's EADDRINUSE.
    const auto inuse = entry::describe_mode_error(entry::ModeError(std::make_error_code(std::errc::address_in_use)));
    EXPECT_EQ(inuse, "Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }");
}
