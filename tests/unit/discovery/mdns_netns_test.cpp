// The real browser and stage against a fake DNS-SD responder, both inside a network namespace that the
// test makes for itself (unshare -n): a veth pair carries the link, so nothing reaches a real network.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "discovery/discovery.hpp"
#include "discovery/mdns/dns_message.hpp"
#include "discovery/mdns/mdns_stage.hpp"
#include "discovery/probes/probe.hpp"
#include "mdns_test_packets.hpp"

namespace dns = tolven::discovery::dns;
using tolven::discovery::testing::FakeService;
using tolven::discovery::testing::PacketBuilder;
using tolven::discovery::testing::service_response;
using tolven::records::DiscoveredDevice;

namespace {

// Tells the two runs of the test binary apart. The parent sets it on the child it starts; without
// it the child would take itself for the parent and start yet another one.
constexpr const char* kChildVariable = "TOLVEN_MDNS_NETNS_CHILD";
// The responder joins the multicast group and sends through the interface that owns this address,
// so the test must assign it to v0 before making a responder.
constexpr const char* kLinkAddress = "10.77.0.1";

// Gives the first candidate that may be executed. Full paths are needed because run uses execv,
// which does not search PATH.
std::string find_program(std::initializer_list<const char*> candidates) {
    for (auto c : candidates) {
        if (::access(c, X_OK) == 0) return c;
    }
    return {};
}

// Runs a program without a shell and answers its exit code (-1 when it could not run).
int run(const std::vector<std::string>& argv, bool child_marker = false) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> args;
        // The pointers borrow from argv, which stays alive until exec replaces the process. The
        // list must end with a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Set after the fork, so the parent's own environment stays unchanged.
        if (child_marker) ::setenv(kChildVariable, "1", 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // A failed exec shows up as exit code 127 from the child. The value -1 stands for a failed
    // fork or wait, or a child ended by a signal.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only the interfaces this test made may exist: otherwise this is not our namespace.
bool namespace_is_ours() {
    ifaddrs* list = nullptr;
    // When the interfaces can't be listed the answer is no, so doubt stops the test before it
    // changes any network setting.
    if (::getifaddrs(&list) != 0) return false;
    bool ours = true;
    // v0 and v1 need not exist yet: the test asks once before making them and once after.
    const std::set<std::string> allowed{"lo", "v0", "v1"};
    for (auto* it = list; it; it = it->ifa_next) {
        if (!allowed.contains(it->ifa_name)) ours = false;
    }
    ::freeifaddrs(list);
    return ours;
}

// Answers PTR questions for its services with DNS-SD responses to 224.0.0.251:5353, sent from 5353.
// Before each answer it sends a packet whose names loop, which the browser must survive and ignore.
class FakeResponder {
public:
    // A failed bind or multicast option is collected in ok_ rather than thrown, and the caller
    // must check ok() before relying on answers. The two reuse options let another socket in this
    // namespace, such as the browser's, hold port 5353 at the same time.
    explicit FakeResponder(std::vector<FakeService> services) : services_(std::move(services)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in bind_to{};
        bind_to.sin_family = AF_INET;
        bind_to.sin_port = htons(5353);
        bind_to.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) == 0;
        ip_mreq membership{};
        ::inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
        ::inet_pton(AF_INET, kLinkAddress, &membership.imr_interface);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        // Sends the answers out through the test link instead of leaving the choice of interface
        // to the routing table.
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                                  sizeof membership.imr_interface) == 0;
        // Started last, when the socket is set up and the members that serve() reads have their
        // values.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeResponder() {
        // The order matters: the flag ends the loop, the join waits for it, and then the socket
        // may be closed. Closed earlier, its number could be reused while serve() still polls it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int queries_seen() const { return queries_; }

private:
    void send(const std::vector<std::uint8_t>& packet) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }

    void serve() {
        std::vector<std::uint8_t> buffer(9000);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets the loop notice stop_ even when no packet arrives, so the
            // destructor doesn't hang.
            if (::poll(&p, 1, 50) <= 0) continue;
            const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < static_cast<ssize_t>(dns::kHeaderSize)) continue;
            const std::span<const std::uint8_t> packet(buffer.data(), static_cast<std::size_t>(n));
            // The top bit of the third header byte marks a response. Multicast can bring this
            // socket its own packets back, and those must not be read as questions.
            if (packet[2] & 0x80) continue;  // a response, perhaps our own
            const std::size_t questions = (packet[4] << 8) | packet[5];
            std::size_t offset = dns::kHeaderSize;
            for (std::size_t i = 0; i < questions; ++i) {
                auto name = dns::read_name(packet, offset);
                // read_name leaves the offset just behind the name, where two bytes of type and
                // two of class must still fit. A broken question ends the packet, since the start
                // of the next one is unknown.
                if (!name || offset + 4 > packet.size()) break;
                const int type = (packet[offset] << 8) | packet[offset + 1];
                offset += 4;
                if (type != dns::kTypePtr) continue;
                ++queries_;
                PacketBuilder hostile;
                // The name begins at offset 12 with the label "a" and then points back to offset
                // 12, so a reader that follows it blindly goes a, a, a without end.
                hostile.header(0, 1, 0, 0).u8(1).raw("a").u16(0xC000 | 12).record(1).u32(1).end_data();
                send(hostile.bytes);
                for (const auto& s : services_) {
                    dns::Name type_name;
                    type_name.labels = s.type_labels;
                    // Names are compared by their keys, as the spelling in the question need not
                    // be that of the service.
                    if (dns::name_key(type_name) == dns::name_key(*name)) send(service_response(s));
                }
            }
        }
    }

    std::vector<FakeService> services_;
    int fd_ = -1;
    bool ok_ = false;
    // The flag is written by the test's thread and read by the serving one; the counter below goes
    // the other way, so both are atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// A Roku identification endpoint on one address of this namespace: answers every request with the
// device-info of the given name, then closes.
class FakeRokuProbeEndpoint {
public:
    // Binds to one address rather than to all, so that address must already be on an interface;
    // otherwise bind fails and ok() stays false.
    FakeRokuProbeEndpoint(const char* address, std::string name) : name_(std::move(name)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(8060);
        ::inet_pton(AF_INET, address, &at.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 16) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeRokuProbeEndpoint() {
        // As in FakeResponder, the thread must have finished before its socket is closed.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    int requests() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string head;
            char buffer[1024];
            // A request may arrive in pieces, so reading goes on until the blank line that ends
            // the headers. A client silent for one second ends the wait, which keeps the
            // destructor's join from blocking.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 1000) <= 0) break;
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            // Counted before the reply goes out, so a client that has its answer is already
            // included in requests().
            ++requests_;
            // The serial number is there because identification refuses a Roku without one. The
            // name is inserted as it is, so it must not contain XML markup.
            const std::string body = "<device-info><serial-number>YN1</serial-number><friendly-device-name>" + name_ +
                                     "</friendly-device-name></device-info>";
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string name_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Moves the task's result into a place the caller owns. That optional must outlive the coroutine,
// which holds as run_on_io keeps it until io.run() has returned.
template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

// Nothing when the task ended abnormally.
template <class T>
std::optional<T> run_on_io(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    // With detached, an exception from the task is dropped and never reaches out, which is how the
    // caller comes to see an empty optional.
    boost::asio::co_spawn(io, store_result(std::move(task), out), boost::asio::detached);
    io.run();
    return out;
}

std::uint32_t ip(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

}  // namespace

TEST(MdnsNetns, StageFindsTheFakeRespondersServices) {
    if (std::getenv(kChildVariable) == nullptr) {
        // The parent only starts itself again inside a fresh network namespace.
        const auto unshare = find_program({"/usr/bin/unshare", "/bin/unshare"});
        const auto ip_tool = find_program({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
        if (unshare.empty() || ip_tool.empty() || run({unshare, "-n", "--", "/bin/true"}) != 0) {
            GTEST_SKIP() << "no way to make a network namespace here";
        }
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(run({unshare, "-n", "--", self, "--gtest_filter=MdnsNetns.*"}, true), 0);
        return;
    }

    const auto ip_tool = find_program({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    ASSERT_TRUE(namespace_is_ours()) << "refusing to run outside a namespace of our own";
    ASSERT_EQ(run({ip_tool, "link", "set", "lo", "up"}), 0);
    ASSERT_EQ(run({ip_tool, "link", "add", "v0", "type", "veth", "peer", "name", "v1"}), 0);
    ASSERT_TRUE(namespace_is_ours());
    ASSERT_EQ(run({ip_tool, "addr", "add", std::string(kLinkAddress) + "/24", "dev", "v0"}), 0);
    ASSERT_EQ(run({ip_tool, "link", "set", "v0", "up"}), 0);
    ASSERT_EQ(run({ip_tool, "link", "set", "v1", "up"}), 0);

    FakeResponder responder({
        {"Den", {"_roku", "_tcp", "local"}, "roku-1", 8060, {"model=3930X"}, {ip("10.77.0.20"), ip("10.77.0.21")}},
        {"Far", {"_roku", "_tcp", "local"}, "roku-2", 8060, {}, {ip("10.78.0.5")}},
        {"ir", {"_http", "_tcp", "local"}, "kc", 80, {"mf=KinCony", "model=KC868-AG", "fn=Hall IR"}, {ip("10.77.0.30")}},
        {"mac", {"_airplay", "_tcp", "local"}, "mac", 7000, {"model=MacBookPro18,1"}, {ip("10.77.0.31")}},
        {"Lounge", {"_airplay", "_tcp", "local"}, "atv", 7000, {"model=AppleTV11,1"}, {ip("10.77.0.32")}},
    });
    ASSERT_TRUE(responder.ok());

    const auto start = std::chrono::steady_clock::now();
    auto records = tolven::discovery::discover_mdns(tolven::discovery::ValidatedDiscoveryRequest{"ALL", "10.77.0", 1, 254});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_GT(responder.queries_seen(), 0);

    // Each service is resolved once in the window; the order of the types is the browsing order.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.ip < b.ip; });
    const std::vector<DiscoveredDevice> expected{
        {"10.77.0.20", "8060", "Den", "ROKU"},
        {"10.77.0.21", "8060", "Den", "ROKU"},
        {"10.77.0.30", "80", "Hall IR", "IR-EXTENDER"},
        {"10.77.0.32", "7000", "Lounge", "APPLE-TV"},
    };
    EXPECT_EQ(records, expected);

    // The daemon stays; a second stage with another source takes only its own kind.
    auto roku_only = tolven::discovery::discover_mdns(tolven::discovery::ValidatedDiscoveryRequest{"ROKU", "10.77.0", 21, 254});
    EXPECT_EQ(roku_only, (std::vector<DiscoveredDevice>{{"10.77.0.21", "8060", "Den", "ROKU"}}));

    // Two stages at the same time take turns on the one browser: the second waits out the first's window.
    {
        const std::vector<DiscoveredDevice> den{{"10.77.0.20", "8060", "Den", "ROKU"}};
        const tolven::discovery::ValidatedDiscoveryRequest input{"ROKU", "10.77.0", 20, 20};
        std::vector<DiscoveredDevice> first;
        const auto both_start = std::chrono::steady_clock::now();
        std::thread other([&] { first = tolven::discovery::discover_mdns(input); });
        const auto second = tolven::discovery::discover_mdns(input);
        other.join();
        const auto both_took = std::chrono::steady_clock::now() - both_start;
        EXPECT_GE(both_took, std::chrono::seconds(8));
        EXPECT_LT(both_took, std::chrono::seconds(11));
        EXPECT_EQ(first, den);
        EXPECT_EQ(second, den);
    }

    // Across the stages of one run, the mDNS record of an address and source is the one kept: the Roku
    // at 10.77.0.20 also answers its identification probe, under another name.
    ASSERT_EQ(run({ip_tool, "addr", "add", "10.77.0.20/32", "dev", "lo"}), 0);
    FakeRokuProbeEndpoint probe_endpoint("10.77.0.20", "Den probe");
    ASSERT_TRUE(probe_endpoint.ok());
    const auto probed = run_on_io(tolven::discovery::probe_hosts({"10.77.0.20"}, "ROKU"));
    ASSERT_TRUE(probed);
    EXPECT_EQ(*probed, (std::vector<DiscoveredDevice>{{"10.77.0.20", "8060", "Den probe", "ROKU"}}));
    const int probes_before = probe_endpoint.requests();
    const auto merged = run_on_io(
        tolven::discovery::discover_devices(tolven::discovery::ValidatedDiscoveryRequest{"ROKU", "10.77.0", 20, 21}));
    EXPECT_GT(probe_endpoint.requests(), probes_before);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, (std::vector<DiscoveredDevice>{{"10.77.0.20", "8060", "Den", "ROKU"},
                                                     {"10.77.0.21", "8060", "Den", "ROKU"}}));
}
