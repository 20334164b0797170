/*
 * Runs a table of JSON reply bodies through the identification of two device kinds and compares
 * the name each yields, or that none is found. The rows come in near pairs, where one changed type
 * or value decides the outcome.
 */
#include "identify_cases.hpp"

namespace {

using tolven::discovery::testing::expect_identified;
using tolven::discovery::testing::IdentifyCase;

// In the first group a status refuses the reply only if it is an integer other than 0 or 200;
// "500", 5e2 and an overflowing number are ignored. A non-empty deviceName wins and keeps its
// blanks, otherwise the trimmed model is used. The second group is stricter: response_code must be
// the integer 0, so 0.0 fails, and both other fields must be non-empty strings.
const IdentifyCase kCases[] = {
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

TEST(IdentifyJsonProbeResponse, Table) { expect_identified(kCases); }

}  // namespace
