/*
 * Checks the log filter: which level and target a filter text lets through, and which texts are
 * rejected as malformed.
 */
#include <gtest/gtest.h>

#include "util/log.hpp"

using tolven::log::Level;

// An empty filter passes Info but not Debug. An entry naming the target outweighs a bare level, so
// "warn,tolven_bridge::server=info" passes Info; with only "other=info", a different target is
// refused at Info.
TEST(LogFilter, WhatPasses) {
    const char* server = "tolven_bridge::server";
    struct Case { const char* filter; Level level; const char* target; bool passes; };
    const Case cases[] = {
        {"", Level::Info, server, true},
        {"", Level::Debug, server, false},
        {"info", Level::Info, server, true},
        {"warn", Level::Info, server, false},
        {"WARN", Level::Error, server, true},
        {"off", Level::Error, server, false},
        {"tolven_bridge::server=warn", Level::Info, server, false},
        {"tolven_bridge=debug", Level::Info, server, true},
        {"tolven_bridge::serv=info", Level::Info, server, false},  // a target matches by whole path segments
        {"warn,tolven_bridge::server=info", Level::Info, server, true},
        {"info,tolven_bridge::server=off", Level::Info, server, false},
        {" info , ", Level::Info, server, true},
        {"other=info", Level::Info, server, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolven::log::filter_allows(c.filter, c.level, c.target), c.passes) << c.filter;
}

// check_filter returns a value when it objects, so has_value() being true means a bad filter. A
// target without a level is accepted.
TEST(LogFilter, UnparseableValues) {
    for (const char* bad : {"server=loud", "=info", "a=b=c", "in fo", "x=", "tolven bridge=info"})
        EXPECT_TRUE(tolven::log::check_filter(bad).has_value()) << bad;
    for (const char* good : {"info", "tolven_bridge::server=trace,warn", "", "tolven_bridge"})
        EXPECT_FALSE(tolven::log::check_filter(good).has_value()) << good;
}
