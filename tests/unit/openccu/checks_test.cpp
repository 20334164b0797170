/*
 * Table tests for the two checks on import details: which devices and programs a selection may
 * name, and which host, port, username and password are accepted. A row holds one input and its
 * expected verdict, and a size limit is pinned by two rows, one at the edge and one just past it.
 * The helpers fill one half of a selection and leave the other empty, so a failing row points at
 * one rule.
 */
#include "openccu/checks.hpp"

#include <gtest/gtest.h>

namespace tolven::openccu {
namespace {

using records::DeviceKey;
using records::Selection;

Selection with_devices(std::vector<DeviceKey> devices) { return Selection{std::move(devices), {}}; }
Selection with_programs(std::vector<std::string> ids) { return Selection{{}, std::move(ids)}; }

// Makes n different keys, ending in 0004096 for n = 4097, so that the count and not a repeat
// decides the verdict.
std::vector<DeviceKey> many_keys(std::size_t n) {
    std::vector<DeviceKey> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back({"HmIP-RF", "000" + std::to_string(i)});
    return keys;
}

// The ids 0 to n - 1 are short, numeric and distinct, which again leaves the count as the one
// thing to refuse.
std::vector<std::string> many_ids(std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(std::to_string(i));
    return ids;
}

TEST(IsValidSelection, CountsSyntaxAndRepeats) {
    struct Case {
        const char* what;
        Selection selection;
        bool ok;
    };
    // Repeats are judged by exact text over the whole key: one address under two interfaces
    // passes, a and A differ, and 05 does not repeat 5. An interface name is held to a narrow
    // character set, while an address may hold blanks, colons and non-ASCII bytes within 1 to 256
    // bytes.
    const std::vector<Case> cases = {
        {"empty lists", Selection{}, true},
        {"4096 keys", with_devices(many_keys(4096)), true},
        {"4097 keys", with_devices(many_keys(4097)), false},
        {"4096 ids", with_programs(many_ids(4096)), true},
        {"4097 ids", with_programs(many_ids(4097)), false},
        {"dash", with_devices({{"HmIP-RF", "0001"}}), true},
        {"dot and underscore", with_devices({{"Virtual_Devices.x", "A"}}), true},
        {"64 bytes", with_devices({{std::string(64, 'i'), "A"}}), true},
        {"65 bytes", with_devices({{std::string(65, 'i'), "A"}}), false},
        {"empty interface", with_devices({{"", "A"}}), false},
        {"blank in interface", with_devices({{"Hm IP", "A"}}), false},
        {"colon in interface", with_devices({{"Hm:IP", "A"}}), false},
        {"non-ASCII interface", with_devices({{"H\xC3\xBC", "A"}}), false},
        {"address of 256", with_devices({{"BidCos-RF", std::string(256, 'a')}}), true},
        {"address of 257", with_devices({{"BidCos-RF", std::string(257, 'a')}}), false},
        {"empty address", with_devices({{"BidCos-RF", ""}}), false},
        {"any address bytes", with_devices({{"BidCos-RF", "a: b\xC3\xBC"}}), true},
        {"same key twice", with_devices({{"BidCos-RF", "A"}, {"BidCos-RF", "A"}}), false},
        {"address under two interfaces", with_devices({{"BidCos-RF", "A"}, {"HmIP-RF", "A"}}), true},
        {"case differs", with_devices({{"BidCos-RF", "a"}, {"BidCos-RF", "A"}}), true},
        {"id 0", with_programs({"0"}), true},
        {"18 digits", with_programs({std::string(18, '9')}), true},
        {"19 digits", with_programs({std::string(19, '9')}), false},
        {"empty id", with_programs({""}), false},
        {"digits then letter", with_programs({"12a"}), false},
        {"leading minus", with_programs({"-1"}), false},
        {"leading zeros", with_programs({"007"}), true},
        {"same id twice", with_programs({"5", "5"}), false},
        {"zeros make another id", with_programs({"5", "05"}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_selection(c.selection), c.ok) << c.what;
}

TEST(IsValidCcuInput, HostPortUsernameAndPassword) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string username;
        std::string password;
        bool ok;
    };
    // A username needs 1 to 128 bytes, while a password may be empty and goes up to 1024. Blanks,
    // tabs and line breaks pass in them, but a NUL does not; those rows give explicit lengths, 6
    // and 5, or the string would end at the NUL. An IPv4 literal is a valid host here, an IPv6 one
    // is not.
    const std::vector<Case> cases = {
        {"ccu3-webui.local", 80, "Admin", "secret", true},
        {"192.168.1.20", 8181, "a", "", true},
        {"hub_1.local", 80, "Admin", "", false},
        {"-ccu.local", 80, "Admin", "", false},
        {"ccu.local.", 80, "Admin", "", false},
        {"fd00::1", 80, "Admin", "", false},
        {"", 80, "Admin", "", false},
        {"ccu.local", 0, "Admin", "", false},
        {"ccu.local", 80, std::string(128, 'u'), "", true},
        {"ccu.local", 80, std::string(129, 'u'), "", false},
        {"ccu.local", 80, "", "", false},
        {"ccu.local", 80, "Admin", std::string(1024, 'p'), true},
        {"ccu.local", 80, "Admin", std::string(1025, 'p'), false},
        {"ccu.local", 80, std::string("Ad\0min", 6), "", false},
        {"ccu.local", 80, "Admin", std::string("pa\0ss", 5), false},
        {"ccu.local", 80, " Admin\t", "line\nbreak:\"", true},
    };
    // Username and password are printed as sizes, which tells the length rows apart without
    // printing a thousand bytes.
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_ccu_input(c.host, c.port, c.username, c.password), c.ok)
            << c.host << " " << c.port << " " << c.username.size() << " " << c.password.size();
}

}  // namespace
}  // namespace tolven::openccu
