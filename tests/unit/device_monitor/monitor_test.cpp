/*
 * Runs a whole DeviceMonitor against a fake adb whose answers each test sets as a JSON scenario. A
 * refresh lists the devices, compares them with the stored snapshot, stores the new one and
 * publishes the differences, which the tests read back through a receiver subscribed beforehand.
 * Most tests call refresh_devices directly and drain the receiver after each step, so that one
 * step's events do not show up in the next. The last two use an io_context on a second thread, for
 * a waiting receiver and for the periodic loop.
 */
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#include "adb_runtime/fake_platform_tools.hpp"
#include "device_monitor/device_monitor.hpp"

namespace {
using namespace tolven::device_monitor;
using namespace tolven::records;
using namespace std::chrono_literals;
using tolven::testing::FakePlatformTools;

// The model holds the keyword that gets the device accepted, and the serial yields the id
// "vx24-usb-X".
const std::string kRemoteX = R"({"serial": "X", "state": "device", "model": "VX24_Remote"})";
const std::string kRemoteY = R"({"serial": "Y", "state": "device", "model": "VX24_Remote"})";

// An empty list gives {"devices": []}, which stands for an adb that works but sees no device.
std::string with_devices(const std::vector<std::string>& devices) {
    std::string s = R"({"devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i) s += (i ? ", " : "") + devices[i];
    return s + "]}";
}

// Reads until nothing is waiting, so a call also clears the receiver for the next step. Lag
// becomes an entry of its own, which makes a comparison fail rather than hide lost events.
std::vector<std::string> drain(EventReceiver& r) {
    std::vector<std::string> out;
    while (auto e = r.try_receive()) {
        if (!e->ok()) {
            out.push_back("lagged");
            continue;
        }
        std::visit(
            [&](const auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                // The branches must be if constexpr: ev.device and ev.deviceId exist on some event
                // types only, and a plain if would have to compile for all of them.
                if constexpr (std::is_same_v<T, DeviceAttached>) out.push_back("attached " + ev.device.id);
                if constexpr (std::is_same_v<T, DeviceDetached>) out.push_back("detached " + ev.deviceId);
                if constexpr (std::is_same_v<T, DeviceStateChanged>) out.push_back("changed " + ev.device.id);
                if constexpr (std::is_same_v<T, SessionConnected>) out.push_back("session.connected");
                if constexpr (std::is_same_v<T, SessionDisconnected>) out.push_back("session.disconnected");
            },
            e->value());
    }
    return out;
}

// Members are built in the order they are declared, and each needs the one before: the monitor
// takes its location from fake, and events subscribes to the monitor. Subscribing here, before a
// test's first refresh, means no event is missed.
class Monitor : public ::testing::Test {
protected:
    // Points HOME into the fake's own directory. This runs after the members are built but before
    // the test body, and so before the first refresh.
    void SetUp() override { ::setenv("HOME", fake.root.path.c_str(), 1); }
    FakePlatformTools fake;
    DeviceMonitor monitor = new_device_monitor(fake.location());
    EventReceiver events = subscribe_events(monitor);
};

TEST_F(Monitor, StartsWithAnEmptySnapshotAndRunsNoAdb) {
    auto stored = stored_snapshot(monitor);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, DeviceState::NoDevice);
    EXPECT_TRUE(stored->devices.empty());
    EXPECT_EQ(stored->reason, std::nullopt);
    EXPECT_EQ(stored->updatedAt.size(), 20u);
    // Creating a monitor and reading its stored snapshot must not start adb.
    EXPECT_EQ(fake.calls(), "");
}

TEST_F(Monitor, AttachUnplugAndReplug) {
    fake.set_scenario(with_devices({kRemoteX}));
    auto first = refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(first.state, DeviceState::Ready);
    EXPECT_EQ(drain(events), std::vector<std::string>{"attached vx24-usb-X"});
    (void)refresh_devices(monitor, std::nullopt);
    // The same device listed again changes nothing, so no event follows.
    EXPECT_TRUE(drain(events).empty());

    fake.set_scenario(with_devices({}));
    auto gone = refresh_devices(monitor, std::nullopt);
    // No hint was passed, yet X is reported as Detached: the refresh still knows it from the
    // stored snapshot. This happens once. The next refresh starts from a snapshot whose only
    // device is detached, and gives NoDevice without a second event.
    EXPECT_EQ(gone.state, DeviceState::Detached);
    ASSERT_EQ(gone.devices.size(), 1u);
    EXPECT_EQ(drain(events), std::vector<std::string>{"detached vx24-usb-X"});
    auto later = refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(later.state, DeviceState::NoDevice);
    EXPECT_TRUE(drain(events).empty());

    fake.set_scenario(with_devices({kRemoteX}));
    (void)refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(drain(events), std::vector<std::string>{"attached vx24-usb-X"});
    EXPECT_EQ(stored_snapshot(monitor)->state, DeviceState::Ready);
}

// With a hint the device stays Detached on every refresh, but the event comes only when the stored
// snapshot does not already show it so. The refresh without a hint stores an empty snapshot, so
// the hinted one after it reports the detach again.
TEST_F(Monitor, HintedRefreshesOfAGoneRemote) {
    fake.set_scenario(with_devices({}));
    const std::optional<std::string> hint = "vx24-usb-X";
    auto a = refresh_devices(monitor, hint);
    EXPECT_EQ(a.state, DeviceState::Detached);
    auto b = refresh_devices(monitor, hint);
    EXPECT_EQ(b.state, DeviceState::Detached);
    EXPECT_EQ(drain(events), std::vector<std::string>{"detached vx24-usb-X"});
    (void)refresh_devices(monitor, std::nullopt);  // a monitor refresh stores "no-device"
    (void)refresh_devices(monitor, hint);
    EXPECT_EQ(drain(events), std::vector<std::string>{"detached vx24-usb-X"});
}

TEST_F(Monitor, AdbFailureDetachesAndRecoveryAttaches) {
    fake.set_scenario(with_devices({kRemoteX, kRemoteY}));
    (void)refresh_devices(monitor, std::nullopt);
    drain(events);
    // Makes the listing command itself exit with 1, which is not the same as an empty list: the
    // state becomes AdbUnavailable and both remotes count as gone.
    fake.set_scenario(R"({"rules": [{"argv": ["devices", "-l"], "exit": 1}]})");
    auto failed = refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(failed.state, DeviceState::AdbUnavailable);
    EXPECT_EQ(failed.reason, "Pinned adb device enumeration failed");
    EXPECT_EQ(drain(events), (std::vector<std::string>{"detached vx24-usb-X", "detached vx24-usb-Y"}));
    fake.set_scenario(with_devices({kRemoteX}));
    (void)refresh_devices(monitor, std::nullopt);
    // Y is not in the new scenario, so only X comes back.
    EXPECT_EQ(drain(events), std::vector<std::string>{"attached vx24-usb-X"});
}

TEST_F(Monitor, SessionEventsShareTheChannelAndCopiesShareTheState) {
    // A copy refers to the same channel and stored snapshot. What is published or refreshed
    // through it reaches the receiver of the original, in the order it was sent.
    const DeviceMonitor copy = monitor;
    publish_event(copy, SessionConnected{SessionInfo{"selected-vx24", "vx24-usb-X", "X", "selected"}});
    fake.set_scenario(with_devices({kRemoteX}));
    (void)refresh_devices(copy, std::nullopt);
    EXPECT_EQ(drain(events), (std::vector<std::string>{"session.connected", "attached vx24-usb-X"}));
    EXPECT_EQ(stored_snapshot(monitor)->state, DeviceState::Ready);
}

TEST_F(Monitor, ABrokenLockComparesWithNothingAndStoresNothing) {
    fake.set_scenario(with_devices({kRemoteX}));
    (void)refresh_devices(monitor, std::nullopt);
    drain(events);
    // An exception that leaves the locked function marks the snapshot as broken, since it may be
    // half updated. From then on stored_snapshot gives nullopt.
    EXPECT_THROW(monitor.snapshot->locked([](DeviceSnapshot&) -> int { throw std::runtime_error("mid-update"); }),
                 std::runtime_error);
    EXPECT_TRUE(monitor.snapshot->broken());
    EXPECT_EQ(stored_snapshot(monitor), std::nullopt);

    auto again = refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(again.state, DeviceState::Ready);
    // With no usable stored snapshot, the refresh compares with nothing and X looks new. Its
    // result is not stored either, so the next refresh reports the same attach again.
    EXPECT_EQ(drain(events), std::vector<std::string>{"attached vx24-usb-X"});
    (void)refresh_devices(monitor, std::nullopt);
    EXPECT_EQ(drain(events), std::vector<std::string>{"attached vx24-usb-X"});
}

TEST_F(Monitor, AReceiverAwaitsEventsPublishedFromOtherThreads) {
    boost::asio::io_context io;
    // The receiver's wake signal lives on io, so the receiver must end before io does.
    EventReceiver receiver = subscribe_events(monitor);
    // Keeps io.run() from returning while there is no work yet, before the coroutine is started.
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto got = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> ids;
            // Ends after three events, as many as the publisher sends; one more receive would wait
            // forever.
            for (int i = 0; i < 3; ++i) {
                auto e = co_await receiver.receive();
                ids.push_back(e.ok() ? std::get<DeviceDetached>(e.value()).deviceId : "lagged");
            }
            co_return ids;
        },
        boost::asio::use_future);
    std::this_thread::sleep_for(50ms);  // the receiver is waiting by now
    std::thread publisher([&] {
        for (const char* id : {"a", "b", "c"}) {
            publish_event(monitor, DeviceDetached{id, "s", "t"});
            std::this_thread::sleep_for(5ms);
        }
    });
    // Waits for a limited time, because get() alone would hang if a wake-up were lost.
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), (std::vector<std::string>{"a", "b", "c"}));
    publisher.join();
    // The guard is released and io stopped before the join, which returns only once io.run() has
    // ended.
    work.reset();
    io.stop();
    runner.join();
}

TEST_F(Monitor, TheLoopCatchesUpMissedTicksBackToBack) {
    // The first listing takes 1 s; with a 200 ms period the ticks at 200 to 1000 ms are all due by then.
    fake.set_scenario(R"({"devices": [], "rules": [{"argv": ["devices", "-l"], "delay": 1.0, "times": 1,
                          "stdout": "List of devices attached\n"}]})");
    // Never destroyed: a refresh still on the blocking pool may post its completion after the test.
    // Kept reachable from a static so that the leak check does not count it.
    static boost::asio::io_context* const never_destroyed = new boost::asio::io_context;
    auto& io = *never_destroyed;
    spawn_device_monitor(monitor, 200ms, io.get_executor());
    // Running for 2200 ms takes in the tick due at 2000 ms and leaves 200 ms for its refresh. When
    // the time is up, run_for returns even though the loop itself has no end.
    std::thread runner([&] { io.run_for(2200ms); });
    runner.join();
    std::istringstream calls(fake.calls());
    int count = 0;
    // The fake logs its calls as lines, so the number of lines stands for the number of refreshes.
    for (std::string line; std::getline(calls, line);) ++count;
    // Ticks due at 0, 200, ..., 2000 ms: 11 refreshes when each listing is quick. Skipping the missed ticks
    // would give at most 6 (0, then 1200 to 2000), restarting the period after each refresh fewer; the
    // margin leaves room for slow listings on a loaded machine.
    EXPECT_GE(count, 8) << fake.calls();
}

}  // namespace
