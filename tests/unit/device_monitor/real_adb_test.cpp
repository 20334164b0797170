// The device list against the real adb of the build machine. Its server listens on loopback port 5037,
// so this runs only when CTest starts it in a network namespace of its own (TOLVEN_REAL_ADB names the
// adb then); elsewhere it is skipped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "adb_runtime/fake_platform_tools.hpp"
#include "device_monitor/device_monitor.hpp"

namespace {
using namespace tolven;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint16_t kAdbServerPort = 5037;

bool adb_server_listening() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kAdbServerPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

TEST(RealAdb, VersionProbeAndEmptyDeviceList) {
    const char* real = ::getenv("TOLVEN_REAL_ADB");
    if (real == nullptr || !fs::is_regular_file(real)) GTEST_SKIP() << "runs from CTest in its own network namespace";
    ASSERT_FALSE(adb_server_listening()) << "another adb server in this namespace";

    tolven::testing::TempDir root;
    const fs::path dir = root.path / "platform-tools";
    fs::create_directories(dir / "platform-tools");
    // As an installer would place it: a relative link inside the pinned directory.
    const fs::path link = dir / "platform-tools" / "adb";
    fs::create_symlink(fs::relative(fs::path(real), link.parent_path()), link);
    tolven::testing::write_text(dir / "manifest.json", R"({"adbRelativePath": "platform-tools/adb"})");
    // The server keeps its keys under HOME and its log under TMPDIR: both inside the test's directory.
    ::setenv("HOME", root.path.c_str(), 1);
    ::setenv("TMPDIR", root.path.c_str(), 1);
    const adb_runtime::PlatformToolsLocation location{dir, dir / "manifest.json"};

    const auto status = adb_runtime::probe_adb_version(location);
    ASSERT_TRUE(status.adbAvailable) << status.reason.value_or("");
    EXPECT_TRUE(status.adbVersion->starts_with("Android Debug Bridge version ")) << *status.adbVersion;
    EXPECT_EQ(status.reason, std::nullopt);

    auto monitor = device_monitor::new_device_monitor(location);
    auto events = device_monitor::subscribe_events(monitor);
    const auto started = std::chrono::steady_clock::now();
    const auto snapshot = device_monitor::refresh_devices(monitor, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(snapshot.state, records::DeviceState::NoDevice) << snapshot.reason.value_or("");
    EXPECT_TRUE(snapshot.devices.empty());
    EXPECT_EQ(snapshot.reason, std::nullopt);
    EXPECT_FALSE(events.try_receive());
    EXPECT_LT(took, 30s);

    // Stop the server it started, through the same pinned command and environment.
    auto adb = adb_runtime::resolve_pinned_adb(location);
    ASSERT_TRUE(adb.ok());
    auto kill = adb_runtime::pinned_adb_command(*adb);
    kill.arg("kill-server");
    auto killed = platform::run_process(kill, platform::RunLimits{30s});
    ASSERT_TRUE(killed.ok()) << killed.error().description;
    EXPECT_TRUE(killed->success) << killed->stderr_bytes;
    bool stopped = false;
    for (int i = 0; i < 100 && !stopped; ++i) {
        stopped = !adb_server_listening();
        if (!stopped) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(stopped);
}

}  // namespace
