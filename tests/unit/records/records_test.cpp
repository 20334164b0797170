/*
 * Pins the exact JSON text of the record writers: key order, spacing, escaping, and whether an
 * unset value becomes null or a missing key. A typical test builds a record, passes it with its
 * writer through json_of and compares the whole string, so a moved, renamed or added key fails
 * here. Two fully filled sample records are shared between tests, and the JSON expected for them
 * is written by hand, so sample and text have to change together. The last test compares no fixed
 * text; it scans the output of several writers for blanks and line breaks outside strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/records.hpp"

using namespace tolven::records;

namespace {

// Record is deduced from both the writer's signature and the argument, so a writer paired with the
// wrong record type doesn't compile. The writer fills a buffer from new_reply_buffer, and since
// callers compare the complete result, anything already in that buffer would show up as a
// mismatch.
template <class Record>
std::string json_of(void (*writer)(std::string&, const Record&), const Record& record) {
    std::string out = new_reply_buffer();
    writer(out, record);
    return out;
}

// Fills each key that the device JSON can show, so none comes out as null. Tests that need nulls
// copy this record and reset single members. A changed value here has to be changed in
// kSampleDeviceJson as well.
DeviceInfo sample_device() {
    DeviceInfo d;
    d.id = "vx24-usb-ABC123";
    d.connectionType = "usb";
    d.serial = "ABC123";
    d.model = "VX24";
    d.deviceName = "vx24_remote";
    d.state = DeviceState::Ready;
    d.authorizationState = "authorized";
    d.lastSeenAt = "2024-05-01T10:00:00Z";
    d.selectedSessionId = "selected-vx24";
    return d;
}

// The counterpart of a package with only its names set: every flag is true and every key has a
// value. This way a writer that mixes up a flag with its default, or drops an optional value, is
// noticed.
PackageInfo sample_package() {
    PackageInfo p;
    p.packageName = "com.sorvik.home";
    p.label = "Home";
    p.versionName = "2.1";
    p.versionCode = "210";
    p.sourceDir = "/data/app/base.apk";
    p.system = true;
    p.updatedSystemApp = true;
    p.sorvikCandidate = true;
    p.actionable = true;
    p.category = PackageCategory::SorvikSystemApp;
    p.recommendedAction = "restore-factory";
    return p;
}

// The JSON of sample_device, in the writer's key order. It is used alone and inside larger texts,
// where one side of each "+" has to be a std::string, because two character arrays can't be added.
const char kSampleDeviceJson[] =
    R"({"id":"vx24-usb-ABC123","connectionType":"usb","serial":"ABC123","model":"VX24",)"
    R"("deviceName":"vx24_remote","state":"ready","authorizationState":"authorized",)"
    R"("lastSeenAt":"2024-05-01T10:00:00Z","selectedSessionId":"selected-vx24"})";

}  // namespace

// The runtime status ends up in two places: flattened into the top level (adbAvailable,
// adbVersion, reason) and whole in adbRuntime. The version "1.0.41" is therefore expected twice.
// lanSubnetPrefix is not derived from the arguments and stays unset after the build.
TEST(BridgeStatusRecord, BuildCopiesTheRuntimeStatus) {
    AdbRuntimeStatus runtime{true, true, std::string("1.0.41"), std::nullopt};
    BridgeStatus s = build_bridge_status("0.2.1", "windows", runtime);
    EXPECT_TRUE(s.bridgeInstalled);
    EXPECT_TRUE(s.bridgeRunning);
    EXPECT_TRUE(s.adbAvailable);
    EXPECT_EQ(s.version, "0.2.1");
    EXPECT_EQ(s.platform, "windows");
    EXPECT_EQ(s.adbVersion, "1.0.41");
    EXPECT_EQ(s.reason, std::nullopt);
    EXPECT_EQ(s.lanSubnetPrefix, std::nullopt);
    EXPECT_EQ(s.adbRuntime.adbVersion, "1.0.41");
}

// The same unset value is written in two ways within one reply. With no adb version, the top level
// has no "adbVersion" key at all, while the nested adbRuntime object shows "adbVersion":null. A
// reader of the reply may rely on either form, so the two must not be unified.
TEST(BridgeStatusRecord, TopLevelOptionalsAreLeftOutInnerOnesAreNull) {
    struct Case {
        AdbRuntimeStatus runtime;
        std::optional<std::string> prefix;
        std::string json;
    };
    // The rows cover a reason without a version, a version with a prefix, and neither of them. In
    // the third row the top level goes straight from "platform" to "adbRuntime", while the inner
    // object still has all four keys.
    const Case cases[] = {
        {{true, false, std::nullopt, std::string("adb not found")}, std::nullopt,
         R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":false,"version":"0.2.1",)"
         R"("platform":"windows","reason":"adb not found","adbRuntime":{"pinned":true,)"
         R"("adbAvailable":false,"adbVersion":null,"reason":"adb not found"}})"},
        {{true, true, std::string("1.0.41"), std::nullopt}, std::string("192.168.1"),
         R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":true,"version":"0.2.1",)"
         R"("platform":"windows","adbVersion":"1.0.41","lanSubnetPrefix":"192.168.1",)"
         R"("adbRuntime":{"pinned":true,"adbAvailable":true,"adbVersion":"1.0.41","reason":null}})"},
        {{true, false, std::nullopt, std::nullopt}, std::nullopt,
         R"({"bridgeInstalled":true,"bridgeRunning":true,"adbAvailable":false,"version":"0.2.1",)"
         R"("platform":"windows","adbRuntime":{"pinned":true,"adbAvailable":false,)"
         R"("adbVersion":null,"reason":null}})"},
    };
    for (const auto& c : cases) {
        BridgeStatus s = build_bridge_status("0.2.1", "windows", c.runtime);
        // Set after the build, because build_bridge_status takes no prefix and leaves this member
        // empty.
        s.lanSubnetPrefix = c.prefix;
        EXPECT_EQ(json_of(serialize_bridge_status, s), c.json);
    }
}

// Unlike the top level of the bridge status, a snapshot keeps its "reason" key and writes null
// when there is none. An empty device list is written as [] and not as null.
TEST(DeviceRecords, SnapshotAndDeviceNullsAndOrder) {
    DeviceSnapshot empty;
    empty.state = DeviceState::NoDevice;
    empty.updatedAt = "2024-05-01T10:00:00Z";
    EXPECT_EQ(json_of(serialize_device_snapshot, empty),
              R"({"state":"no-device","devices":[],"reason":null,"updatedAt":"2024-05-01T10:00:00Z"})");

    // Starts from the full sample so that only the reset members and the state differ. Id and
    // serial stay the same as in the first device, which also shows that the list is written as
    // given, without merging equal ids.
    DeviceInfo bare = sample_device();
    bare.model.reset();
    bare.deviceName.reset();
    bare.selectedSessionId.reset();
    bare.state = DeviceState::Unauthorized;
    bare.authorizationState = "unauthorized";
    // The snapshot's state is independent of its devices: it says "adb-unavailable" although the
    // first device is ready. The "T" shows that the time is passed through as plain text, with no
    // check of its form.
    DeviceSnapshot two{DeviceState::AdbUnavailable, {sample_device(), bare}, std::string("adb: failed"), "T"};
    EXPECT_EQ(json_of(serialize_device_snapshot, two),
              std::string(R"({"state":"adb-unavailable","devices":[)") + kSampleDeviceJson +
                  R"(,{"id":"vx24-usb-ABC123","connectionType":"usb","serial":"ABC123","model":null,)"
                  R"("deviceName":null,"state":"unauthorized","authorizationState":"unauthorized",)"
                  R"("lastSeenAt":"2024-05-01T10:00:00Z","selectedSessionId":null}],)"
                  R"("reason":"adb: failed","updatedAt":"T"})");
}

// These writers put out a complete JSON value, so the expected texts include the quotes. A new
// enumerator is not picked up by itself; it needs a row in the table.
TEST(EnumerationTexts, AreTheFixedTexts) {
    const std::pair<DeviceState, std::string> states[] = {
        {DeviceState::NoDevice, "\"no-device\""},         {DeviceState::Unauthorized, "\"unauthorized\""},
        {DeviceState::Offline, "\"offline\""},            {DeviceState::Ready, "\"ready\""},
        {DeviceState::Detached, "\"detached\""},          {DeviceState::AdbUnavailable, "\"adb-unavailable\""},
    };
    for (const auto& [state, json] : states) {
        // A fresh string for each row keeps one row's text out of the next comparison.
        std::string out;
        serialize_device_state(out, state);
        EXPECT_EQ(out, json);
    }
    const std::pair<PackageCategory, std::string> categories[] = {
        {PackageCategory::SorvikSystemApp, "\"sorvik-system-app\""},
        {PackageCategory::SorvikApp, "\"sorvik-app\""},
        {PackageCategory::SystemApp, "\"system-app\""},
        {PackageCategory::InstalledApp, "\"installed-app\""},
    };
    for (const auto& [category, json] : categories) {
        std::string out;
        serialize_package_category(out, category);
        EXPECT_EQ(out, json);
    }
}

// Session info follows the null rule: a released session still has both "selected" keys. In the
// grant, expiresAt is digits inside quotes and protocolVersion is a bare number, so the two can't
// be treated alike by a client.
TEST(SessionRecords, InfoKeepsNullKeysAndGrantHasOneNumber) {
    SessionInfo released{"selected-vx24", std::nullopt, std::nullopt, "released"};
    EXPECT_EQ(json_of(serialize_session_info, released),
              R"({"id":"selected-vx24","selectedDeviceId":null,"selectedSerial":null,"status":"released"})");
    SessionInfo selected{"selected-vx24", std::string("vx24-usb-A"), std::string("A"), "selected"};
    EXPECT_EQ(json_of(serialize_session_info, selected),
              R"({"id":"selected-vx24","selectedDeviceId":"vx24-usb-A","selectedSerial":"A","status":"selected"})");

    SessionGrant grant{std::string(64, 'a'), "1714557600", "0.2.1", 1};
    EXPECT_EQ(json_of(serialize_session_grant, grant),
              R"({"token":")" + std::string(64, 'a') +
                  R"(","expiresAt":"1714557600","bridgeVersion":"0.2.1","protocolVersion":1})");
    grant.protocolVersion = 65535;
    // 65535 is the largest 16-bit value. The searched text includes the closing brace, which
    // proves that the number is written in full and that no key follows it.
    EXPECT_NE(json_of(serialize_session_grant, grant).find(R"("protocolVersion":65535})"), std::string::npos);
}

TEST(PackageRecords, ListAndActionResult) {
    // Only the two names are set. The remaining keys show the defaults of the type: false for the
    // flags, "installed-app" for the category, null for the rest.
    PackageInfo bare;
    bare.packageName = "org.example.app";
    bare.label = "Example";
    const std::string bare_json =
        R"({"packageName":"org.example.app","label":"Example","versionName":null,"versionCode":null,)"
        R"("sourceDir":null,"system":false,"updatedSystemApp":false,"sorvikCandidate":false,)"
        R"("actionable":false,"category":"installed-app","recommendedAction":null})";
    // Kept apart because it is expected in two places: as a list entry and as the "package" value
    // of an action result.
    const std::string full_json =
        R"({"packageName":"com.sorvik.home","label":"Home","versionName":"2.1","versionCode":"210",)"
        R"("sourceDir":"/data/app/base.apk","system":true,"updatedSystemApp":true,"sorvikCandidate":true,)"
        R"("actionable":true,"category":"sorvik-system-app","recommendedAction":"restore-factory"})";

    EXPECT_EQ(json_of(serialize_package_list, PackageList{"vx24-usb-A", {}, "T"}),
              R"({"deviceId":"vx24-usb-A","packages":[],"updatedAt":"T"})");
    EXPECT_EQ(json_of(serialize_package_list, PackageList{"vx24-usb-A", {sample_package(), bare}, "T"}),
              R"({"deviceId":"vx24-usb-A","packages":[)" + full_json + "," + bare_json + R"(],"updatedAt":"T"})");

    // The last three values are stdout, stderr and the package. All of them stay in the JSON as
    // null when the action yields nothing.
    PackageActionResult failed{"org.example.app", "uninstall", false, "Uninstall failed",
                               std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(json_of(serialize_package_action_result, failed),
              R"({"packageName":"org.example.app","action":"uninstall","ok":false,)"
              R"("message":"Uninstall failed","stdout":null,"stderr":null,"package":null})");
    // An empty stderr is written as "" and so remains distinct from null. The line break in stdout
    // comes out as a backslash and an "n", since the expected text is a raw string.
    PackageActionResult done{"com.sorvik.home", "restore-factory", true, "Restored",
                             std::string("Success\n"), std::string(""), sample_package()};
    EXPECT_EQ(json_of(serialize_package_action_result, done),
              R"({"packageName":"com.sorvik.home","action":"restore-factory","ok":true,)"
              R"("message":"Restored","stdout":"Success\n","stderr":"","package":)" + full_json + "}");
}

// A client can pick the variant by "type", which comes first. Attached and changed events carry
// the full device record, whereas a detached event has only the id, the serial and the time. Its
// serial may be null, hence the two rows for it.
TEST(EventRecords, TypeFirstThenTheVariantKeys) {
    SessionInfo released{"selected-vx24", std::nullopt, std::nullopt, "released"};
    SessionInfo selected{"selected-vx24", std::string("vx24-usb-A"), std::string("A"), "selected"};
    struct Case {
        BridgeEvent event;
        std::string json;
    };
    const Case cases[] = {
        {DeviceAttached{sample_device()}, std::string(R"({"type":"device.attached","device":)") + kSampleDeviceJson + "}"},
        {DeviceStateChanged{sample_device()},
         std::string(R"({"type":"device.stateChanged","device":)") + kSampleDeviceJson + "}"},
        {DeviceDetached{"vx24-usb-A", std::string("A"), "T"},
         R"({"type":"device.detached","deviceId":"vx24-usb-A","serial":"A","lastSeenAt":"T"})"},
        {DeviceDetached{"vx24-usb-A", std::nullopt, "T"},
         R"({"type":"device.detached","deviceId":"vx24-usb-A","serial":null,"lastSeenAt":"T"})"},
        {SessionConnected{selected},
         R"({"type":"session.connected","session":{"id":"selected-vx24","selectedDeviceId":"vx24-usb-A",)"
         R"("selectedSerial":"A","status":"selected"}})"},
        {SessionDisconnected{released},
         R"({"type":"session.disconnected","session":{"id":"selected-vx24","selectedDeviceId":null,)"
         R"("selectedSerial":null,"status":"released"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_of(serialize_bridge_event, c.event), c.json);
}

TEST(DiscoveredRecords, PortIsTextAndListIsAnArray) {
    std::vector<DiscoveredDevice> none;
    std::string out;
    serialize_discovered_devices(out, none);
    EXPECT_EQ(out, "[]");

    std::vector<DiscoveredDevice> two{{"192.168.1.20", "8060", "Roku Ultra", "ROKU"},
                                      {"192.168.1.5", "80", "Node", "BLUE-OS"}};
    // Empties the string so that the second comparison doesn't depend on the first call.
    out.clear();
    serialize_discovered_devices(out, two);
    EXPECT_EQ(out, R"([{"ip":"192.168.1.20","port":"8060","name":"Roku Ultra","source":"ROKU"},)"
                   R"({"ip":"192.168.1.5","port":"80","name":"Node","source":"BLUE-OS"}])");
}

TEST(TextValues, EscapedAsTheWriterDoes) {
    DiscoveredDevice d{"10.0.0.2", "80", "Living \"Room\"\\\n\x01\t/ K\xC3\xBC" "che \xE2\x80\x94 TV", "DENON"};
    EXPECT_EQ(json_of(serialize_discovered_device, d),
              "{\"ip\":\"10.0.0.2\",\"port\":\"80\",\"name\":\"Living \\\"Room\\\"\\\\\\n\\u0001\\t/ "
              "K\xC3\xBC" "che \xE2\x80\x94 TV\",\"source\":\"DENON\"}");
}

// Outside string values no reply or event holds a blank or a line break.
TEST(TextValues, CompactOutsideStrings) {
    std::string all;
    // The values hold blanks, line feeds and a carriage return on purpose: inside strings they are
    // allowed in escaped or plain form, and the scan below has to tell them from blanks between
    // tokens.
    serialize_bridge_status(all, build_bridge_status("0.2.1", "windows", {true, true, "v 1", "a b"}));
    serialize_device_snapshot(all, DeviceSnapshot{DeviceState::Ready, {sample_device()}, "r\n", "T"});
    serialize_package_action_result(all, PackageActionResult{"p", "a", true, "m x", "o\n", "e\r", sample_package()});
    serialize_bridge_event(all, SessionConnected{SessionInfo{"selected-vx24", "d", "s", "selected"}});
    bool in_string = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (in_string) {
            // Skips the escaped character. Without this, the second character of \" would count as
            // the end of the string and the rest of the scan would be inverted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            EXPECT_NE(c, '\n');
            // Leaves the closing quote behind as well; otherwise the check below would take it for
            // the start of a new string.
            continue;
        }
        if (c == '"') in_string = true;
        EXPECT_TRUE(c != ' ' && c != '\n' && c != '\t' && c != '\r') << "at " << i << " in " << all;
    }
    // Still being inside a string here would mean unbalanced quotes, and then the checks above
    // would have looked at the wrong parts.
    EXPECT_FALSE(in_string);
}
