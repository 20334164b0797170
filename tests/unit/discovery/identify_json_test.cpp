#include <gtest/gtest.h>

#include "discovery/identify.hpp"

namespace {

using tolven::discovery::identify_probe_response;

struct Case {
    const char* kind;
    const char* body;
    const char* name;  // nullptr: not that device
};

const Case kCases[] = {
    // Zidoo
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":200,\"deviceName\":\"Cinema\"}", "Cinema"},
    {"ZIDOO", "{\"model\":\"  Z9X \",\"deviceName\":\"\"}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"deviceName\":\" Den \"}", " Den "},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":0}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":\"500\"}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":200.0}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":5e2}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":99999999999999999999}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":null,\"deviceName\":5}", "Z9X"},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":500}", nullptr},
    {"ZIDOO", "{\"model\":\"Z9X\",\"status\":-200}", nullptr},
    {"ZIDOO", "{\"model\":\"  \"}", nullptr},
    {"ZIDOO", "{\"model\":9}", nullptr},
    {"ZIDOO", "[\"model\",\"Z9X\"]", nullptr},
    {"ZIDOO", "{\"model\":\"Z9X\"", nullptr},
    // Yamaha
    {"YAMAHA", "{\"response_code\":0,\"device_id\":\"AB12\",\"model_name\":\"RX-V6A\"}", "RX-V6A"},
    {"YAMAHA", "{\"response_code\":0,\"device_id\":\"AB12\",\"model_name\":\" RX \"}", " RX "},
    {"YAMAHA", "{\"response_code\":0.0,\"device_id\":\"AB12\",\"model_name\":\"RX\"}", nullptr},
    {"YAMAHA", "{\"response_code\":\"0\",\"device_id\":\"AB12\",\"model_name\":\"RX\"}", nullptr},
    {"YAMAHA", "{\"response_code\":3,\"device_id\":\"AB12\",\"model_name\":\"RX\"}", nullptr},
    {"YAMAHA", "{\"device_id\":\"AB12\",\"model_name\":\"RX\"}", nullptr},
    {"YAMAHA", "{\"response_code\":0,\"device_id\":\"\",\"model_name\":\"RX\"}", nullptr},
    {"YAMAHA", "{\"response_code\":0,\"device_id\":\"AB\",\"model_name\":\"\"}", nullptr},
    {"YAMAHA", "{\"response_code\":0,\"device_id\":1,\"model_name\":\"RX\"}", nullptr},
};

TEST(IdentifyJsonProbeResponse, Table) {
    for (const auto& c : kCases) {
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

}  // namespace
