#pragma once
// The table form of the probe identification tests: a probed kind, the reply body, the name it yields.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "discovery/probes/identify.hpp"

namespace tolven::discovery::testing {

struct IdentifyCase {
    const char* kind;
    const char* body;
    const char* name;  // nullptr: not that device
};

inline void expect_identified(std::span<const IdentifyCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.body);
        const auto name = identify_probe_response(c.kind, c.body);
        if (c.name) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name.has_value()) << *name;
        }
    }
}

}  // namespace tolven::discovery::testing
