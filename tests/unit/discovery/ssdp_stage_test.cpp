// The SSDP stage end to end on loopback: the search goes to a fake responder on 127.0.0.1 instead of
// the SSDP group, replies come from 127.77.x.y addresses, descriptions are served there too.

#include "discovery/ssdp/ssdp_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "discovery/ssdp/ssdp_classify.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using tolven::discovery::SsdpSearchOptions;
using tolven::discovery::ValidatedDiscoveryRequest;
using tolven::records::DiscoveredDevice;
using namespace std::chrono_literals;

// Used in place of the default window of 3 s. The timing tests below measure the run against it
// from both sides.
constexpr auto kTestWindow = 700ms;
// Makes each await give back the error code beside its result instead of throwing, so a coroutine
// of the fake network can end quietly with co_return when a socket fails.
const auto kAwaitable = asio::as_tuple(asio::use_awaitable);

// One step in the script of the search responder. The sender address is bound to a real socket, so
// it must be local to the machine, as 127.x.y.z addresses are on Linux.
struct ScriptedReply {
    std::string from;  // the sender address
    std::string text;
    int repeat = 1;
    // Waited after every single send; at zero no timer is made and the repeats follow each other
    // at once.
    std::chrono::milliseconds gap{0};
};

// Description servers and the search responder, served by one thread of their own.
class FakeLan {
public:
    // Port 0 lets the system pick a free port, which target() then reports. The socket is bound
    // here already, so a search that arrives before the thread runs waits in its buffer.
    FakeLan() : responder_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    ~FakeLan() {
        // Needed before the join: the accept loops always have a pending operation, so run() would
        // not return by itself once a server exists.
        io_.stop();
        // The check covers an object destroyed before start() was called.
        if (thread_.joinable()) thread_.join();
    }

    // Serves path -> body on a port of its own at the address; answers the URL base ("http://a:p").
    std::string serve(const std::string& address, std::map<std::string, std::string> bodies) {
        // Shared ownership keeps the acceptor alive inside the coroutine after this call returns.
        // It listens from here on, so its port can be put into reply texts straight away.
        auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address_v4(address), 0));
        const auto base = "http://" + address + ":" + std::to_string(acceptor->local_endpoint().port());
        // This only queues the loop; nothing is accepted until start() runs the context.
        asio::co_spawn(io_, accept(acceptor, address, std::move(bodies)), asio::detached);
        return base;
    }

    // Call it once, after the servers are set up. The responder is queued before the thread
    // starts, because run() returns at once when it finds no work, and assigning to a thread that
    // is still joinable would end the program.
    void start(std::vector<ScriptedReply> replies) {
        asio::co_spawn(io_, respond(std::move(replies)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    udp::endpoint target() const { return responder_.local_endpoint(); }
    int fetches(const std::string& address, const std::string& path) {
        std::lock_guard lock(mutex_);
        // Asking for a path that was never requested adds an entry with count 0, which leaves the
        // sum in all_fetches() unchanged.
        return requests_[address + path];
    }
    int all_fetches() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [key, count] : requests_) n += count;
        return n;
    }
    std::string search() {
        std::lock_guard lock(mutex_);
        return search_;
    }

private:
    // Waits for one search datagram, keeps its bytes for search(), then plays the script to
    // whoever sent it. There is no second receive, so a repeated search would go unanswered.
    asio::awaitable<void> respond(std::vector<ScriptedReply> replies) {
        std::array<char, 2048> buffer{};
        udp::endpoint bridge;
        auto [ec, n] = co_await responder_.async_receive_from(asio::buffer(buffer), bridge, kAwaitable);
        if (ec) co_return;
        {
            std::lock_guard lock(mutex_);
            search_.assign(buffer.data(), n);
        }
        for (const auto& reply : replies) {
            // A socket bound to the scripted address makes the stage see that address as the
            // sender, which its range and host checks depend on.
            udp::socket from(io_, udp::endpoint(asio::ip::make_address_v4(reply.from), 0));
            for (int i = 0; i < reply.repeat; ++i) {
                // The send result is not looked at: a long script may go on after the stage has
                // closed its socket.
                co_await from.async_send_to(asio::buffer(reply.text), bridge, kAwaitable);
                if (reply.gap.count() > 0) {
                    asio::steady_timer t(io_, reply.gap);
                    co_await t.async_wait(kAwaitable);
                }
            }
        }
    }

    // The address and bodies are taken by value because the coroutine outlives the serve() call
    // that passed them. Each connection then gets its own copy and its own coroutine, so a slow
    // one does not hold up the next accept.
    asio::awaitable<void> accept(std::shared_ptr<tcp::acceptor> acceptor, std::string address,
                                 std::map<std::string, std::string> bodies) {
        for (;;) {
            auto [ec, socket] = co_await acceptor->async_accept(kAwaitable);
            if (ec) co_return;
            asio::co_spawn(io_, answer(std::move(socket), address, bodies), asio::detached);
        }
    }

    asio::awaitable<void> answer(tcp::socket socket, std::string address, std::map<std::string, std::string> bodies) {
        asio::streambuf in;
        auto [ec, n] = co_await asio::async_read_until(socket, in, "\r\n\r\n", kAwaitable);
        if (ec) co_return;
        std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<long>(n));
        // Cuts out the request target after the four characters of "GET ". For "GET /denon.xml
        // HTTP/1.1" the next blank is at 14, so 10 characters are taken: "/denon.xml".
        const auto path = head.substr(4, head.find(' ', 4) - 4);
        {
            std::lock_guard lock(mutex_);
            // Counted before the answer goes out, so once the stage has its reply the count is
            // already there. Paths that end in 404 are counted too.
            ++requests_[address + path];
        }
        const auto it = bodies.find(path);
        const std::string reply =
            it == bodies.end() ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                               : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                                     "\r\n\r\n" + it->second;
        co_await asio::async_write(socket, asio::buffer(reply), kAwaitable);
        boost::system::error_code ignored;
        // Ends the sending side after the full answer; an error here is of no interest, as the
        // client may have closed first.
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::io_context io_;
    udp::socket responder_;
    std::thread thread_;
    // Guards requests_ and search_, which the network thread writes while the test thread reads.
    std::mutex mutex_;
    std::map<std::string, int> requests_;
    std::string search_;
};

// Runs the stage to its end on the calling thread with a context of its own, apart from the thread
// of FakeLan. An exception from the stage leaves the result unset, which fails the check and gives
// an empty list.
std::vector<DiscoveredDevice> run_stage(ValidatedDiscoveryRequest request, bool tv, udp::endpoint target,
                                        std::chrono::milliseconds window = kTestWindow) {
    asio::io_context io;
    std::optional<std::vector<DiscoveredDevice>> out;
    asio::co_spawn(io, tolven::discovery::run_ssdp_search(std::move(request), tv, SsdpSearchOptions{target, window}),
                   [&](std::exception_ptr error, std::vector<DiscoveredDevice> found) {
                       if (!error) out = std::move(found);
                   });
    // Returns only when no work is left, so the times measured around this call include anything
    // the stage leaves pending.
    io.run();
    EXPECT_TRUE(out.has_value());
    auto found = out.value_or(std::vector<DiscoveredDevice>{});
    // Sorted by address and then source so that the comparisons do not depend on the order in
    // which fetches finish.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.ip + a.source < b.ip + b.source; });
    return found;
}

std::string location_reply(const std::string& url) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + url + "\r\nST: upnp:rootdevice\r\n\r\n";
}

const std::string kDenon =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><friendlyName>Living Room"
    "</friendlyName><manufacturer>Denon Electronics</manufacturer><modelName>AVR-X3700H</modelName></device></root>";
// Has no XML declaration and no namespace, unlike the Denon text, so both shapes pass through the
// stage.
const std::string kSamsung =
    "<root><device><friendlyName>Lounge</friendlyName><manufacturer>Samsung Electronics</manufacturer>"
    "<modelName>QN65</modelName><modelDescription>Samsung Smart-TV</modelDescription></device></root>";

class SsdpStage : public ::testing::Test {
protected:
    // The servers come first because the reply texts need the ports they were given. Each reply
    // then stands for one reason to fetch or to skip, and the tests tell them apart by the fetch
    // counts.
    void SetUp() override {
        denon_ = lan_.serve("127.77.1.5", {{"/denon.xml", kDenon}});
        samsung_ = lan_.serve("127.77.1.6", {{"/dmr.xml", kSamsung}});
        other_ = lan_.serve("127.77.1.8", {{"/denon.xml", kDenon}});
        missing_ = lan_.serve("127.77.1.9", {});
        far_ = lan_.serve("127.77.2.5", {{"/denon.xml", kDenon}});
        high_ = lan_.serve("127.77.1.200", {{"/denon.xml", kDenon}});
        lan_.start({
            {"127.77.1.5", location_reply(denon_ + "/denon.xml"), 2},  // the same location twice: one fetch
            {"127.77.1.6", location_reply(samsung_ + "/dmr.xml")},
            {"127.77.1.7", location_reply(other_ + "/denon.xml")},  // names another host
            {"127.77.1.9", location_reply(missing_ + "/gone.xml")},
            {"127.77.2.5", location_reply(far_ + "/denon.xml")},      // another /24
            {"127.77.1.200", location_reply(high_ + "/denon.xml")},   // beyond the range's end
        });
    }

    FakeLan lan_;
    std::string denon_, samsung_, other_, missing_, far_, high_;
};

TEST_F(SsdpStage, SearchesOnceAndFetchesTheDescriptionsOfRepliesInRange) {
    // The request takes the source filter, the first three octets, and the first and last host
    // number. Hosts 1 to 100 leave out 127.77.1.200.
    const auto found = run_stage({"ALL", "127.77.1", 1, 100}, false, lan_.target());
    // Port 80 is the fixed port of the DENON source, not the port the description was served on.
    EXPECT_EQ(found, (std::vector<DiscoveredDevice>{{"127.77.1.5", "80", "Living Room", "DENON"}}));
    EXPECT_EQ(lan_.search(), tolven::discovery::kSsdpSearchRequest);
    EXPECT_EQ(lan_.fetches("127.77.1.5", "/denon.xml"), 1);
    EXPECT_EQ(lan_.fetches("127.77.1.6", "/dmr.xml"), 1);  // fetched, not a player
    EXPECT_EQ(lan_.fetches("127.77.1.9", "/gone.xml"), 1);
    // The server is there and would answer, but the reply naming it came from 127.77.1.7.
    EXPECT_EQ(lan_.fetches("127.77.1.8", "/denon.xml"), 0);
    EXPECT_EQ(lan_.fetches("127.77.2.5", "/denon.xml"), 0);
    EXPECT_EQ(lan_.fetches("127.77.1.200", "/denon.xml"), 0);
}

TEST_F(SsdpStage, TvClassificationAddsTvs) {
    const auto found = run_stage({"ALL", "127.77.1", 1, 100}, true, lan_.target());
    EXPECT_EQ(found, (std::vector<DiscoveredDevice>{{"127.77.1.5", "80", "Living Room", "DENON"},
                                                    {"127.77.1.6", "80", "Lounge", "SAMSUNG-TV"}}));
}

// The source is known only after the description has been read, so the filter cannot save the
// fetch. The range now ends at 254, which lets host 200 be fetched as well.
TEST_F(SsdpStage, OtherSourcesAreFetchedThenDropped) {
    const auto found = run_stage({"ROKU", "127.77.1", 1, 254}, false, lan_.target());
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(lan_.fetches("127.77.1.5", "/denon.xml"), 1);
    EXPECT_EQ(lan_.fetches("127.77.1.200", "/denon.xml"), 1);
}

// Ten datagrams with 30 locations each offer d0 to d299. The limit falls inside the ninth
// datagram, which holds d240 to d269, so it has to be applied line by line. The server has no
// bodies; each fetch gets a 404 but is counted.
TEST(SsdpStageLimits, AtMost256DescriptionsAreFetched) {
    FakeLan lan;
    const auto base = lan.serve("127.77.3.4", {});
    std::vector<ScriptedReply> replies;
    for (int datagram = 0; datagram < 10; ++datagram) {
        std::string text = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 30; ++i) text += "LOCATION: " + base + "/d" + std::to_string(datagram * 30 + i) + "\r\n";
        replies.push_back({"127.77.3.4", text + "\r\n"});
    }
    lan.start(std::move(replies));
    const auto found = run_stage({"ALL", "127.77.3", 1, 254}, false, lan.target());
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(lan.all_fetches(), 256);
    EXPECT_EQ(lan.fetches("127.77.3.4", "/d255"), 1);
    EXPECT_EQ(lan.fetches("127.77.3.4", "/d256"), 0);
}

TEST(SsdpStageLimits, TheWindowHoldsWhileRepliesKeepComing) {
    FakeLan lan;
    // Replies every 5 ms for far longer than the window.
    lan.start({{"127.77.4.4", location_reply("http://127.77.4.4:1/x.xml"), 1000, 5ms}});
    const auto started = std::chrono::steady_clock::now();
    run_stage({"ALL", "127.77.4", 1, 254}, false, lan.target());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kTestWindow);
    // The script lasts at least 1000 times 5 ms, or 5 s. If each reply restarted the window, the
    // run would go past this bound of 2.7 s.
    EXPECT_LT(took, kTestWindow + 2s);  // the window and one refused fetch
}

TEST(SsdpStageLimits, SilenceStillListensTheWholeWindow) {
    FakeLan lan;
    lan.start({});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_stage({"ALL", "127.77.5", 1, 254}, true, lan.target()).empty());
    const auto took = std::chrono::steady_clock::now() - started;
    // With no reply to work on, the stage must still not return early.
    EXPECT_GE(took, kTestWindow);
    EXPECT_LT(took, kTestWindow + 1s);
}

// Checks the defaults that the other tests replace, without sending anything to the multicast
// group.
TEST(SsdpStageLimits, TheSearchRequestIsTheFixedDatagram) {
    EXPECT_EQ(tolven::discovery::kSsdpSearchRequest.size(), 94u);
    const auto options = tolven::discovery::default_ssdp_search_options();
    EXPECT_EQ(options.target.address().to_string(), "239.255.255.250");
    EXPECT_EQ(options.target.port(), 1900);
    EXPECT_EQ(options.window, 3s);
}

}  // namespace
