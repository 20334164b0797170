#include "discovery/probes/adb_probe.hpp"

#include <gtest/gtest.h>

namespace {

using tolven::discovery::adb_connect_message;
using tolven::discovery::is_adb_handshake_reply;

TEST(AdbProbe, ConnectMessageBytes) {
    const std::uint8_t want[31] = {
        'C', 'N', 'X', 'N',              // command 0x4E584E43
        0x00, 0x00, 0x00, 0x01,          // version 0x01000000
        0x00, 0x10, 0x00, 0x00,          // max payload 4096
        0x07, 0x00, 0x00, 0x00,          // payload length
        0x32, 0x02, 0x00, 0x00,          // checksum 562
        0xBC, 0xB1, 0xA7, 0xB1,          // magic 0xB1A7B1BC
        'h', 'o', 's', 't', ':', ':', 0  // payload
    };
    const auto& got = adb_connect_message();
    ASSERT_EQ(got.size(), 31u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), std::begin(want)));
}

// Puts the command in bytes 0 to 3 and the magic in bytes 20 to 23, lowest byte first; the filler
// stays in the twelve to sixteen bytes between them.
std::array<std::uint8_t, 24> header(std::uint32_t command, std::uint32_t magic, std::uint8_t filler = 0) {
    std::array<std::uint8_t, 24> h{};
    h.fill(filler);
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<std::uint8_t>(command >> (8 * i));
        h[20 + i] = static_cast<std::uint8_t>(magic >> (8 * i));
    }
    return h;
}

TEST(AdbProbe, JudgesReplyHeaders) {
    struct Case {
        std::uint32_t command;
        std::uint32_t magic;
        bool accepted;
    } cases[] = {
        {0x4E584E43, 0xB1A7B1BC, true},   // CNXN
        {0x48545541, 0xB7ABAABE, true},   // AUTH
        {0x4E584E43, 0xB7ABAABE, false},  // CNXN with AUTH's magic
        {0x48545541, 0xB1A7B1BC, false},
        {0x4E584E43, 0x00000000, false},
        {0x45534C43, 0xBAACB3BC, false},  // CLSE with its own magic
        {0x434E584E, 0xBCB1A7B1, false},  // byte-swapped CNXN
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_adb_handshake_reply(header(c.command, c.magic)), c.accepted) << std::hex << c.command;
        EXPECT_EQ(is_adb_handshake_reply(header(c.command, c.magic, 0xEE)), c.accepted) << "other words ignored";
    }
}

}  // namespace
