/*
 * Checks how adb's text becomes device records, using literal strings and no adb process. A listed
 * line goes through parse_device_line, which next_listed_device applies to one line after another,
 * and build_device_snapshot_at turns a whole listing, or the error in its place, into one
 * snapshot. The time is handed in as an argument, so the results can be compared exactly.
 * is_remote_device is tested last because it is stricter than the parser: a device can be listed
 * without counting as a remote.
 */
#include <gtest/gtest.h>

#include "device_monitor/device_monitor.hpp"
#include "util/text.hpp"

namespace {
using namespace tolven::device_monitor;
using tolven::fail;
using tolven::Result;
using tolven::records::DeviceInfo;
using tolven::records::DeviceState;

// Passed wherever a function takes the current time, so that lastSeenAt and updatedAt have one
// known value.
const std::string kTime = "2026-01-02T03:04:05Z";

// Negative seconds clamp to the epoch, so -5 prints the same as 0. The year 2000 is a leap year
// and 951868799 is the last second of its 29 February, while 2100 is not, so 4107542400 falls on 1
// March. From the year 10000 on the text grows to 21 characters, so code must not count on a
// length of 20 for every input.
TEST(FormatUtcTimestamp, CalendarAndClamping) {
    struct Case {
        std::int64_t seconds;
        std::string text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-5, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {1767225599, "2025-12-31T23:59:59Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp_at(c.seconds), c.text) << c.seconds;
    const auto now = format_utc_timestamp();
    // The clock's value can't be predicted, so only the shape is checked: ten characters of date,
    // T at index 10, eight of time, Z at index 19.
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], 'Z');
}

TEST(FindTokenValue, FirstTokenWithTheKey) {
    const std::vector<std::string_view> tokens{"usb:1-1", "model:", "model:B", "modelx:C", "device:d:e"};
    // The first token with the key decides, even when its value is empty: "model:" wins over the
    // later "model:B". An empty value is therefore different from an absent key, which gives
    // nullopt.
    EXPECT_EQ(find_token_value(tokens, "model"), "");
    // The value starts after the first colon and keeps later ones, so "device:d:e" gives "d:e".
    EXPECT_EQ(find_token_value(tokens, "device"), "d:e");
    EXPECT_EQ(find_token_value(tokens, "modelx"), "C");
    EXPECT_EQ(find_token_value(tokens, "product"), std::nullopt);
}

// Rejected rows fill in just the line and false, since the loop leaves them before it reads the
// other fields. For model and name, nullopt means the token is absent and "" means it is present
// with no value.
struct LineCase {
    std::string line;
    bool accepted;
    std::string serial = "";
    DeviceState state = DeviceState::Ready;
    std::string authorization = "";
    std::optional<std::string> model = std::nullopt;
    std::optional<std::string> name = std::nullopt;
};

// A line needs a usb: token, even an empty one, and a keyword such as vx24 in a token's value.
// Values match in any case, but keys do not: "Model:VX24" is rejected. A keyword in the serial
// does not count, as the vx24serial row shows. State words are matched exactly, so DEVICE and
// recovery both become Offline with authorization "unknown". Unicode spaces separate tokens too,
// as in the X11 row.
TEST(ParseDeviceLine, UsbRemotesOnly) {
    const LineCase cases[] = {
        {"X1 device usb:1-1 product:vx24_eu model:VX24_Remote device:vx24 transport_id:3", true, "X1",
         DeviceState::Ready, "authorized", "VX24_Remote", "vx24"},
        {"X1 device product:vx24_eu model:VX24_Remote device:vx24 transport_id:3", false},
        {"vx24serial device usb:1-1 product:phone model:Pixel device:oriole", false},
        {"X2 unauthorized usb:1-1 transport_id:4", false},
        {"X3 unauthorized usb:1-2 product:vx24", true, "X3", DeviceState::Unauthorized, "unauthorized"},
        {"X4 offline usb:1-1 model:SORVIK_X", true, "X4", DeviceState::Offline, "unknown", "SORVIK_X"},
        {"X5 recovery usb:1-1 vendor_id:tolven", true, "X5", DeviceState::Offline, "unknown"},
        {"X6 device usb:1-1 Model:VX24", false},
        {"X7 device usb:1-1 model:VX24:alpha", true, "X7", DeviceState::Ready, "authorized", "VX24:alpha"},
        {"X8 device usb: model:", false},
        {"X9 device usb: model: device:x pid:Vx24", true, "X9", DeviceState::Ready, "authorized", "", "x"},
        {"X10 DEVICE usb:1 model:vx24", true, "X10", DeviceState::Offline, "unknown", "vx24"},
        {"X11 device\u00a0usb:1-1\u2003model:vx24", true, "X11", DeviceState::Ready, "authorized", "vx24"},
        {"X12", false},
        {"", false},
        {"emulator-5554 device product:sdk model:vx24 device:generic transport_id:1", false},
        {"192.168.1.20:5555 device product:vx24 model:VX24 device:vx24 transport_id:2", false},
    };
    for (const auto& c : cases) {
        auto device = parse_device_line(kTime, c.line);
        ASSERT_EQ(device.has_value(), c.accepted) << c.line;
        // The assertion above has already compared acceptance with the table, so an empty result
        // here is an expected rejection and has no fields to read.
        if (!device) continue;
        EXPECT_EQ(device->id, "vx24-usb-" + c.serial);
        EXPECT_EQ(device->serial, c.serial);
        EXPECT_EQ(device->connectionType, "usb");
        EXPECT_EQ(device->state, c.state) << c.line;
        EXPECT_EQ(device->authorizationState, c.authorization) << c.line;
        EXPECT_EQ(device->model, c.model) << c.line;
        EXPECT_EQ(device->deviceName, c.name) << c.line;
        EXPECT_EQ(device->lastSeenAt, kTime);
        EXPECT_EQ(device->selectedSessionId, std::nullopt);
    }
}

TEST(NextListedDevice, SkipsHeaderBlankAndRejectedLines) {
    // The header, the blank line and "bad line" must all be passed over within the first call. The
    // first device line also has spaces around it and a CR at its end, and still has to parse.
    const std::string output =
        "List of devices attached\r\n\r\nbad line\n  A device usb:1 model:vx24  \r\nA device usb:1 model:vx24\n";
    auto lines = tolven::text::lines(output);
    // Each call moves lines forward past what it has read, so the three calls give the first
    // device, the second and then nothing.
    auto first = next_listed_device(lines, kTime);
    auto second = next_listed_device(lines, kTime);
    auto end = next_listed_device(lines, kTime);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "vx24-usb-A");
    EXPECT_EQ(second->id, "vx24-usb-A");  // never merged
    EXPECT_FALSE(end);
}

Result<std::string> listed(std::string text) { return text; }

// A ready device sets the snapshot's state even when an offline one is listed before it. A hint
// matters only when the listing holds no device: then a detached device is made up from it, with a
// reason. A hint of blanks counts as none, and a hint for GONE adds nothing while B is listed.
// When adb fails, the hint is ignored, the device list is empty and the reason is the error's own
// text.
TEST(BuildDeviceSnapshot, StatesReasonsAndTheSynthesizedDevice) {
    struct Case {
        std::string hint;
        Result<std::string> adb;
        DeviceState state;
        std::vector<std::string> ids;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"", listed("List of devices attached\n\n"), DeviceState::NoDevice, {}, std::nullopt},
        {"   ", listed(""), DeviceState::NoDevice, {}, std::nullopt},
        {"", listed("A offline usb:1 model:vx24\nB device usb:2 model:vx24\n"), DeviceState::Ready,
         {"vx24-usb-A", "vx24-usb-B"}, std::nullopt},
        {"", listed("A unauthorized usb:1 product:vx24\nB offline usb:2 model:vx24\n"), DeviceState::Unauthorized,
         {"vx24-usb-A", "vx24-usb-B"}, std::nullopt},
        {"vx24-usb-GONE", listed("B device usb:2 model:vx24\n"), DeviceState::Ready, {"vx24-usb-B"}, std::nullopt},
        {"vx24-usb-ABC", listed("List of devices attached\n"), DeviceState::Detached, {"vx24-usb-ABC"},
         "Selected VX24 is no longer visible over USB"},
        {"vx24-usb-ABC", Result<std::string>(fail("Pinned adb runtime not found")), DeviceState::AdbUnavailable, {},
         "Pinned adb runtime not found"},
    };
    for (const auto& c : cases) {
        auto snapshot = build_device_snapshot_at(c.hint, c.adb, kTime);
        EXPECT_EQ(snapshot.state, c.state) << c.hint;
        std::vector<std::string> ids;
        for (const auto& d : snapshot.devices) ids.push_back(d.id);
        EXPECT_EQ(ids, c.ids) << c.hint;
        EXPECT_EQ(snapshot.reason, c.reason) << c.hint;
        EXPECT_EQ(snapshot.updatedAt, kTime);
    }
}

// The serial is the hint without its "vx24-usb-" prefix, or the whole hint when it does not begin
// with that. The hint is not trimmed: " vx24-usb-X " starts with a space, so the prefix is not
// found and both fields keep the spaces.
TEST(BuildDeviceSnapshot, SynthesizedDetachedDevice) {
    struct Case {
        std::string hint, id, serial;
    } cases[] = {
        {"vx24-usb-ABC", "vx24-usb-ABC", "ABC"},
        {"ABC", "ABC", "ABC"},
        {" vx24-usb-X ", " vx24-usb-X ", " vx24-usb-X "},
    };
    for (const auto& c : cases) {
        auto snapshot = build_device_snapshot_at(c.hint, listed(""), kTime);
        ASSERT_EQ(snapshot.devices.size(), 1u);
        const auto& d = snapshot.devices[0];
        EXPECT_EQ(d.id, c.id);
        EXPECT_EQ(d.serial, c.serial);
        EXPECT_EQ(d.connectionType, "usb");
        EXPECT_EQ(d.state, DeviceState::Detached);
        EXPECT_EQ(d.authorizationState, "unknown");
        EXPECT_EQ(d.model, std::nullopt);
        EXPECT_EQ(d.deviceName, std::nullopt);
        EXPECT_EQ(d.lastSeenAt, kTime);
        // With neither model nor name there is no keyword to find, so a made-up device is never
        // taken for a remote, even where its id and serial agree.
        EXPECT_FALSE(is_remote_device(d));
    }
}

// Each copy of base changes one condition: the keyword must be in the model or the name, the id
// must be the prefix plus the serial, and the connection type must be exactly "usb".
TEST(IsRemoteDevice, UsbIdSerialAndKeywordInModelOrName) {
    DeviceInfo base{"vx24-usb-S", "usb", "S", "VX24_Remote", std::nullopt, DeviceState::Ready, "authorized", kTime,
                    std::nullopt};
    EXPECT_TRUE(is_remote_device(base));
    auto by_name = base;
    by_name.model = "Pixel";
    by_name.deviceName = "sorvik_box";
    EXPECT_TRUE(is_remote_device(by_name));
    // The base record has no name, so replacing the model removes the only keyword.
    auto neither = base;
    neither.model = "Pixel";
    EXPECT_FALSE(is_remote_device(neither));
    auto other_id = base;
    other_id.id = "vx24-usb-T";
    EXPECT_FALSE(is_remote_device(other_id));
    auto other_connection = base;
    other_connection.connectionType = "USB";
    EXPECT_FALSE(is_remote_device(other_connection));

    // Listed through its product token only: listed, yet not one of the remotes.
    auto listed_device = parse_device_line(kTime, "P device usb:1 product:vx24 model:Pixel device:oriole");
    ASSERT_TRUE(listed_device);
    EXPECT_FALSE(is_remote_device(*listed_device));
}

}  // namespace
