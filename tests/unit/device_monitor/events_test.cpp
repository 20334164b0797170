/*
 * Checks which events follow from two successive snapshots, and how a channel hands events to its
 * receivers. The first part builds small snapshots, passes them to device_events and compares the
 * result as text, order included. The second part sends detach events whose ids serve as markers,
 * so that a lost, repeated or misplaced event shows up by its id.
 */
#include <gtest/gtest.h>

#include "device_monitor/device_monitor.hpp"

namespace {
using namespace tolven::device_monitor;
using namespace tolven::records;

// Serial, state and time are the parts the diff cases vary. The authorization is only roughly
// filled in, "unknown" for everything but Ready, and describe does not print it.
DeviceInfo dev(std::string serial, DeviceState state, std::string seen) {
    return DeviceInfo{"vx24-usb-" + serial, "usb", serial, "VX24", std::nullopt, state,
                      state == DeviceState::Ready ? "authorized" : "unknown", std::move(seen), std::nullopt};
}

DeviceSnapshot snap(std::vector<DeviceInfo> devices) {
    DeviceSnapshot s;
    s.devices = std::move(devices);
    return s;
}

// A readable form of one event: kind, id and the time it carries.
std::string describe(const BridgeEvent& e) {
    // std::visit needs an overload for every event type, so adding a type to BridgeEvent stops
    // this from compiling until it gets a text here.
    struct V {
        std::string operator()(const DeviceAttached& a) { return "attached " + a.device.id + " " + a.device.lastSeenAt; }
        std::string operator()(const DeviceDetached& d) {
            return "detached " + d.deviceId + " " + d.serial.value_or("null") + " " + d.lastSeenAt;
        }
        // The time is left out here, so the table does not check which time a state change
        // carries.
        std::string operator()(const DeviceStateChanged& c) {
            return "changed " + c.device.id + " " + device_state_text(c.device.state);
        }
        std::string operator()(const SessionConnected&) { return "session.connected"; }
        std::string operator()(const SessionDisconnected&) { return "session.disconnected"; }
    };
    return std::visit(V{}, e);
}

std::vector<std::string> describe_all(const std::vector<BridgeEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

// Devices are matched by id, and a new time alone is no event. A device listed as Detached is
// reported with the new time t1, while one that vanished carries its old t0. A device that was
// already Detached vanishes silently, because its detach has been reported before. If an id occurs
// twice in the previous snapshot, the later entry counts: X was Ready and then Offline, so Ready
// is a change.
TEST(DeviceEvents, TheDiffTable) {
    using S = DeviceState;
    struct Case {
        const char* name;
        DeviceSnapshot previous, next;
        std::vector<std::string> events;
    } cases[] = {
        {"attach", snap({}), snap({dev("X", S::Ready, "t1")}), {"attached vx24-usb-X t1"}},
        {"state change", snap({dev("X", S::Ready, "t0")}), snap({dev("X", S::Unauthorized, "t1")}),
         {"changed vx24-usb-X unauthorized"}},
        {"unplug synthesized", snap({dev("X", S::Ready, "t0")}), snap({dev("X", S::Detached, "t1")}),
         {"detached vx24-usb-X X t1"}},
        {"detached then gone", snap({dev("X", S::Detached, "t1")}), snap({}), {}},
        {"one of two gone", snap({dev("X", S::Ready, "t0"), dev("Y", S::Ready, "t0")}),
         snap({dev("Y", S::Ready, "t1")}), {"detached vx24-usb-X X t0"}},
        {"unchanged", snap({dev("X", S::Ready, "t0")}), snap({dev("X", S::Ready, "t1")}), {}},
        {"adb fails", snap({dev("X", S::Ready, "t0"), dev("Y", S::Detached, "t0"), dev("Z", S::Offline, "t0")}),
         snap({}), {"detached vx24-usb-X X t0", "detached vx24-usb-Z Z t0"}},
        {"new detached id", snap({}), snap({dev("H", S::Detached, "t1")}), {"detached vx24-usb-H H t1"}},
        {"later duplicate counts", snap({dev("X", S::Ready, "t0"), dev("X", S::Offline, "t0")}),
         snap({dev("X", S::Ready, "t1")}), {"changed vx24-usb-X ready"}},
        {"order: next first, then vanished", snap({dev("A", S::Ready, "t0"), dev("B", S::Ready, "t0")}),
         snap({dev("C", S::Ready, "t1"), dev("B", S::Offline, "t1")}),
         {"attached vx24-usb-C t1", "changed vx24-usb-B offline", "detached vx24-usb-A A t0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_all(device_events(c.previous, c.next)), c.events) << c.name;
}

// Here r1 subscribes before "a" and r2 after it, so r1 gets both events and r2 just "b". Reading
// through one receiver takes nothing away from the other.
TEST(EventChannel, ReceiversGetWhatIsPublishedAfterThemInOrder) {
    EventChannel channel;
    channel.send(DeviceDetached{"before", "s", "t"});  // no receiver: dropped, no error
    auto r1 = channel.subscribe();
    channel.send(DeviceDetached{"a", "s", "t"});
    auto r2 = channel.subscribe();
    channel.send(DeviceDetached{"b", "s", "t"});

    // Two layers are unpacked: an empty optional means nothing is waiting, and a result that is
    // not ok reports lag instead of an event.
    auto next_id = [](EventReceiver& r) -> std::string {
        auto e = r.try_receive();
        if (!e) return "none";
        if (!e->ok()) return "lagged";
        return std::get<DeviceDetached>(e->value()).deviceId;
    };
    EXPECT_EQ(next_id(r1), "a");
    EXPECT_EQ(next_id(r1), "b");
    EXPECT_EQ(next_id(r1), "none");
    EXPECT_EQ(next_id(r2), "b");
    EXPECT_EQ(next_id(r2), "none");
}

TEST(EventChannel, FallingMoreThanThirtyTwoBehindIsReportedOnce) {
    EventChannel channel;
    auto slow = channel.subscribe();
    auto exact = channel.subscribe();
    // The channel keeps 32 events, so the 33rd pushes out "0". The receiver first learns that it
    // missed one, then goes on with "1".
    for (int i = 0; i < 33; ++i) channel.send(DeviceDetached{std::to_string(i), "s", "t"});

    auto first = slow.try_receive();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->ok());
    EXPECT_EQ(first->error().missed, 1u);
    auto then = slow.try_receive();
    ASSERT_TRUE(then && then->ok());
    EXPECT_EQ(std::get<DeviceDetached>(then->value()).deviceId, "1");  // the oldest still kept

    // A fresh channel, so that exactly 32 events are sent and "0" is still there to read.
    EventChannel full;
    auto at_limit = full.subscribe();
    for (int i = 0; i < 32; ++i) full.send(DeviceDetached{std::to_string(i), "s", "t"});
    auto e = at_limit.try_receive();
    ASSERT_TRUE(e && e->ok());  // exactly 32 behind is no lag
    EXPECT_EQ(std::get<DeviceDetached>(e->value()).deviceId, "0");
}

TEST(EventChannel, DroppedReceiversAreForgotten) {
    EventChannel channel;
    {
        auto r = channel.subscribe();
        EXPECT_EQ(channel.receiver_count(), 1u);
    }
    // The count is read after a send, so this holds whether a receiver is forgotten when it ends
    // or at the next send.
    channel.send(DeviceDetached{"x", "s", "t"});
    EXPECT_EQ(channel.receiver_count(), 0u);
}

}  // namespace
