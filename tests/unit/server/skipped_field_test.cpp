// A body that is not JSON text never reads as a record, even when the broken part sits in a key the
// record ignores.
#include <gtest/gtest.h>

#include <string>

#include "server/json_body.hpp"

namespace {

using namespace tolven::records;
using namespace tolven::server;

TEST(SkippedField, InvalidUtf8InAnIgnoredKeyIsRefused) {
    const std::string bodies[] = {
        "{\"source\":\"ALL\",\"subnetPrefix\":\"192.168.1\",\"x\":\"\xff\",\"from\":1,\"to\":2}",
        "{\"source\":\"ALL\",\"subnetPrefix\":\"192.168.1\",\"from\":1,\"to\":2,\"x\":[\"\xc3\"]}",
    };
    for (const auto& body : bodies) {
        const auto record = read_json_body<DiscoveryRequest>(std::string_view("application/json"), body);
        ASSERT_FALSE(record.ok()) << body;
        EXPECT_EQ(record.error().status, kBadRequest);
        EXPECT_EQ(record.error().message.rfind(kJsonSyntaxPrefix, 0), 0u) << record.error().message;
        EXPECT_NE(record.error().message.find("invalid unicode code point"), std::string::npos) << record.error().message;
    }
    const auto connect = read_json_body<ConnectDeviceRequest>(
        std::string_view("application/json"), "{\"id\":\"a\",\"serial\":\"b\",\"note\":\"caf\xc3\xa9\"}");
    EXPECT_TRUE(connect.ok());
}

}  // namespace
