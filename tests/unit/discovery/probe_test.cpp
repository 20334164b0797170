// The probe jobs against fake devices on loopback addresses (127.77.0.0/16, never a real network).

#include "discovery/probes/probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tolven::records::DiscoveredDevice;
using namespace std::chrono_literals;

// Answer sends the spec's bytes and ends the stream. Silent accepts the connection and then sends
// nothing, so only the prober's own time limit can end the exchange.
enum class Behaviour { Answer, Silent };

struct FakePeer {
    std::string address;
    std::uint16_t port;
    Behaviour behaviour;
    std::string answer;  // written after the request head (or at once for raw peers), then closed
    bool raw = false;    // answer without reading an HTTP request head
};

// Fake peers served by one thread. Binding may fail where the addresses or low ports are not ours to
// take; the test is skipped then.
class FakeNetwork {
public:
    bool add(const FakePeer& peer) {
        boost::system::error_code ec;
        auto acceptor = std::make_shared<tcp::acceptor>(io_);
        const tcp::endpoint at(asio::ip::make_address_v4(peer.address), peer.port);
        acceptor->open(tcp::v4(), ec);
        if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor->bind(at, ec);
        if (!ec) acceptor->listen(64, ec);
        if (ec) return false;
        asio::co_spawn(io_, serve(acceptor, peer), asio::detached);
        acceptors_.push_back(acceptor);
        return true;
    }
    void start() {
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeNetwork() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    static asio::awaitable<void> answer(tcp::socket socket, FakePeer peer) {
        boost::system::error_code ec;
        if (peer.behaviour == Behaviour::Silent) {
            asio::steady_timer t(socket.get_executor(), 30s);
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        asio::streambuf in;
        if (!peer.raw) co_await asio::async_read_until(socket, in, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
        else co_await asio::async_read(socket, in, asio::transfer_exactly(31), asio::redirect_error(asio::use_awaitable, ec));
        co_await asio::async_write(socket, asio::buffer(peer.answer), asio::redirect_error(asio::use_awaitable, ec));
        socket.shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer t(socket.get_executor(), 200ms);
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, FakePeer peer) {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket s = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(acceptor->get_executor(), answer(std::move(s), peer), asio::detached);
        }
    }

    // Declared first and therefore destroyed last, because the acceptors are bound to this
    // context.
    asio::io_context io_;
    std::vector<std::shared_ptr<tcp::acceptor>> acceptors_;
    std::thread thread_;
};

std::string http_ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kRokuBody =
    "<?xml version=\"1.0\"?><device-info><serial-number>YN00A</serial-number>"
    "<friendly-device-name>Den TV</friendly-device-name></device-info>";

// Builds a 24-byte header with the command at offset 0 and the magic at offset 20, both
// little-endian, and zeros between them. 0x4E584E43 becomes the bytes 43 4E 58 4E. The size then
// cuts or pads the result: 23 loses the last byte of the magic, 40 adds 16 bytes of 'p'.
std::string adb_reply(std::uint32_t command, std::uint32_t magic, std::size_t size = 24) {
    std::string h(24, '\0');
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<char>(command >> (8 * i));
        h[20 + i] = static_cast<char>(magic >> (8 * i));
    }
    h.resize(size, 'p');
    return h;
}

std::vector<DiscoveredDevice> run_job(std::vector<std::string> hosts, std::string kind) {
    asio::io_context io;
    std::vector<DiscoveredDevice> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            out = co_await tolven::discovery::probe_hosts(std::move(hosts), std::move(kind));
        },
        asio::detached);
    io.run();
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.ip < b.ip; });
    return out;
}

// A fake peer that cannot bind fails the test: a skipped probe test would pass without probing.
#define ADD_PEER(net, ...) ASSERT_TRUE((net).add(FakePeer{__VA_ARGS__})) << "cannot bind a fake peer"

TEST(ProbeHosts, HttpKindsFindTheirDevicesOnTheRightPort) {
    FakeNetwork net;
    ADD_PEER(net, "127.77.1.5", 8060, Behaviour::Answer, http_ok(kRokuBody));
    ADD_PEER(net, "127.77.1.6", 8060, Behaviour::Answer,
                "HTTP/1.1 302 Found\r\nLocation: http://127.77.1.5:8060/query/device-info\r\nContent-Length: 0\r\n\r\n");
    ADD_PEER(net, "127.77.1.7", 8060, Behaviour::Silent, "");
    ADD_PEER(net, "127.77.1.8", 8060, Behaviour::Answer,
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + kRokuBody);  // close-delimited
    ADD_PEER(net, "127.77.1.9", 8060, Behaviour::Answer, "HTTP/1.1 204 No Content\r\n\r\n");
    net.start();
    const auto start = std::chrono::steady_clock::now();
    auto found = run_job({"127.77.1.5", "127.77.1.6", "127.77.1.7", "127.77.1.8", "127.77.1.9", "127.77.1.10"}, "ROKU");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(found, (std::vector<DiscoveredDevice>{{"127.77.1.5", "8060", "Den TV", "ROKU"},
                                                    {"127.77.1.8", "8060", "Den TV", "ROKU"}}));
    // One batch: bounded by the stalled peer's total limit.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2500ms);
}

TEST(ProbeHosts, SecondTargetIsTriedWhenTheFirstGivesNothing) {
    FakeNetwork net;
    ADD_PEER(net, "127.77.2.5", 80, Behaviour::Answer,
                http_ok("<Device_Info><BrandCode>0</BrandCode><ModelName>AVR-X</ModelName></Device_Info>"));
    ADD_PEER(net, "127.77.2.6", 50000, Behaviour::Answer,
                http_ok("{\"response_code\":0,\"device_id\":\"D1\",\"model_name\":\"RX-A6A\"}"));
    ADD_PEER(net, "127.77.2.6", 80, Behaviour::Answer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    net.start();
    EXPECT_EQ(run_job({"127.77.2.5"}, "DENON"),
              (std::vector<DiscoveredDevice>{{"127.77.2.5", "80", "AVR-X", "DENON"}}));
    EXPECT_EQ(run_job({"127.77.2.6"}, "YAMAHA"), (std::vector<DiscoveredDevice>{{"127.77.2.6", "50000", "RX-A6A", "YAMAHA"}}));
}

TEST(ProbeHosts, AdbHandshake) {
    FakeNetwork net;
    ADD_PEER(net, "127.77.3.1", 5555, Behaviour::Answer, adb_reply(0x4E584E43, 0xB1A7B1BC, 40), true);
    ADD_PEER(net, "127.77.3.2", 5555, Behaviour::Answer, adb_reply(0x48545541, 0xB7ABAABE), true);
    ADD_PEER(net, "127.77.3.3", 5555, Behaviour::Answer, adb_reply(0x4E584E43, 0xB1A7B1BC, 23), true);
    ADD_PEER(net, "127.77.3.4", 5555, Behaviour::Answer, adb_reply(0x4E584E43, 0xB7ABAABE), true);
    ADD_PEER(net, "127.77.3.5", 5555, Behaviour::Silent, "", true);
    net.start();
    const auto start = std::chrono::steady_clock::now();
    auto found = run_job({"127.77.3.1", "127.77.3.2", "127.77.3.3", "127.77.3.4", "127.77.3.5", "127.77.3.6"},
                         "ADB-DEVICE");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(found, (std::vector<DiscoveredDevice>{{"127.77.3.1", "5555", "ADB device 127.77.3.1", "ADB-DEVICE"},
                                                    {"127.77.3.2", "5555", "ADB device 127.77.3.2", "ADB-DEVICE"}}));
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 2500ms);
}

// The 25 hosts would fill three batches, so any waiting per batch would break the 500 ms bound.
TEST(ProbeHosts, KindsWithoutTargetsRunTheirBatchesAtOnce) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= 25; ++i) hosts.push_back("127.77.4." + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_job(hosts, "TRINNOV").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(ProbeHosts, BatchesOfTwelve) {
    // 25 silent hosts: three batches (12, 12, 1), each ending at the 1.5 s limit.
    FakeNetwork net;
    std::vector<std::string> hosts;
    for (int i = 1; i <= 25; ++i) {
        hosts.push_back("127.77.5." + std::to_string(i));
        ADD_PEER(net, hosts.back(), 11000, Behaviour::Silent, "");
    }
    net.start();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_job(hosts, "BLUE-OS").empty());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 4400ms);
    EXPECT_LT(took, 6000ms);
}

}  // namespace
