#include "http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tolven::http::HttpErrorKind;
using tolven::http::HttpReply;
using tolven::http::OutboundRequest;

// The body limit tests leave body_cap unset, so this has to equal the client's default.
constexpr std::size_t kCap = 262144;

// Close lets the end of the connection mark the end of the body. Stay keeps it open, so the client
// has to finish from the framing or from its time limit.
enum class After { Close, Stay };

// A loopback peer that takes one request, answers with fixed bytes, then closes or holds the connection.
class OnePeer {
public:
    // The acceptor is listening before the thread starts, so port() is valid at once and an early
    // connect waits in the backlog. The thread uses blocking calls only; the context is never run.
    OnePeer(std::string answer, After after, std::chrono::milliseconds delay = {})
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, answer = std::move(answer), after, delay] {
            boost::system::error_code ec;
            tcp::socket s(io_);
            acceptor_.accept(s, ec);
            if (ec) return;
            asio::streambuf in;
            const auto head = asio::read_until(s, in, "\r\n\r\n", ec);
            if (ec) return;
            std::string got(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
            std::size_t want = 0;
            // The name with its colon and blank is 16 characters long, so the digits start at p +
            // 16, and stoul stops at the carriage return.
            if (auto p = got.find("Content-Length: "); p != std::string::npos) want = std::stoul(got.substr(p + 16));
            // Reading up to the blank line may already have brought in part of the body. With a
            // length of 8 and 3 bytes here, 5 more are read.
            if (got.size() - head < want) {
                asio::read(s, in, asio::transfer_exactly(want - (got.size() - head)), ec);
                got.assign(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
            }
            // Set before the delay and the answer, so a test can read the request however the
            // exchange ends.
            request_.set_value(got);
            std::this_thread::sleep_for(delay);
            // The error is ignored, since a client that hits its body limit may hang up in the
            // middle of this write.
            asio::write(s, asio::buffer(answer), ec);
            if (after == After::Stay) release_.get_future().wait();
        });
    }
    ~OnePeer() {
        // Has to come before the join, or a peer told to stay would wait for it forever.
        release_.set_value();
        acceptor_.close();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // Can be called once per peer, as a promise hands out its future only once.
    std::string request() { return request_.get_future().get(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::promise<std::string> request_;
    std::promise<void> release_;
    std::thread thread_;
};

tolven::Result<HttpReply, tolven::http::HttpError> send(OutboundRequest request) {
    asio::io_context io;
    std::optional<tolven::Result<HttpReply, tolven::http::HttpError>> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            out.emplace(co_await tolven::http::http_request(io.get_executor(), std::move(request)));
        },
        asio::detached);
    io.run();
    if (!out) return tolven::fail(tolven::http::HttpError{HttpErrorKind::BadReply, 0, "task failed"});
    return std::move(*out);
}

OutboundRequest to(std::uint16_t port, std::string target = "/") {
    OutboundRequest request;
    request.address = asio::ip::address_v4::loopback();
    request.port = port;
    request.target = std::move(target);
    return request;
}

// Each chunk carries an extension, so the bytes on the wire exceed the body size. At the cap with
// pieces of 1000 there are 262 full chunks and a last one of 144, written as "90;ext=1". This
// passes only if the framing is not counted as body.
std::string chunked(std::size_t total, std::size_t piece) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[32];
    while (total > 0) {
        const std::size_t n = std::min(total, piece);
        std::snprintf(size, sizeof size, "%zx;ext=1\r\n", n);
        out += size;
        out += std::string(n, 'c');
        out += "\r\n";
        total -= n;
    }
    out += "0\r\n\r\n";
    return out;
}

struct CapCase {
    const char* name;
    std::string answer;
    After after;
    bool passes;
};

class BodyCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(BodyCap, CountsEveryFraming) {
    const auto& c = GetParam();
    OnePeer peer(c.answer, c.after);
    auto request = to(peer.port());
    request.total_limit = std::chrono::seconds(5);
    auto r = send(request);
    if (c.passes) {
        ASSERT_TRUE(r.ok()) << r.error().detail;
        EXPECT_EQ(r->status, 200u);
        EXPECT_EQ(r->body.size(), kCap);
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, HttpErrorKind::BodyTooLarge);
        EXPECT_EQ(r.error().status, 200u);
    }
}

std::string with_length(std::size_t n) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'x');
}
// No length is given, so only the end of the connection ends the body; use it with After::Close.
std::string close_delimited(std::size_t n) { return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(n, 'x'); }
std::string http10(std::size_t n) { return "HTTP/1.0 200 OK\r\n\r\n" + std::string(n, 'x'); }

// The framings come in pairs, exactly at the cap and one byte past it. The single huge chunk makes
// sure that the limit also holds within one chunk.
INSTANTIATE_TEST_SUITE_P(
    Framings, BodyCap,
    ::testing::Values(CapCase{"LengthAtCap", with_length(kCap), After::Stay, true},
                      CapCase{"LengthPastCap", with_length(kCap + 1), After::Stay, false},
                      CapCase{"ChunkedAtCap", chunked(kCap, 1000), After::Stay, true},
                      CapCase{"ChunkedPastCap", chunked(kCap + 1, 1000), After::Stay, false},
                      CapCase{"ChunkedOneHugeChunkPastCap", chunked(kCap + 1, kCap + 1), After::Stay, false},
                      CapCase{"CloseDelimitedAtCap", close_delimited(kCap), After::Close, true},
                      CapCase{"CloseDelimitedPastCap", close_delimited(kCap + 1), After::Close, false},
                      CapCase{"Http10AtCap", http10(kCap), After::Close, true},
                      CapCase{"Http10PastCap", http10(kCap + 1), After::Close, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, CallerChoosesTheCap) {
    OnePeer peer(with_length(11), After::Stay);
    auto request = to(peer.port());
    request.body_cap = 10;
    auto r = send(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::BodyTooLarge);
}

TEST(HttpClient, SendsOnlyWhatHttp11Needs) {
    OnePeer peer(with_length(2), After::Stay);
    auto r = send(to(peer.port(), "/query/device-info?x=1"));
    ASSERT_TRUE(r.ok()) << r.error().detail;
    // The comparison is exact, so a header the client added on its own, such as User-Agent, would
    // fail it. Host includes the port because it is not 80.
    EXPECT_EQ(peer.request(), "GET /query/device-info?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(peer.port()) + "\r\n\r\n");
}

TEST(HttpClient, SendsCallerHeadersAndBody) {
    OnePeer peer(with_length(2), After::Stay);
    auto request = to(peer.port(), "/api/");
    request.method = "POST";
    request.host = "hub.local:3777";
    request.headers = {{"Content-Type", "application/json"},
                    {"Authorization", tolven::http::basic_authorization("a@b.c", "pw")}};
    request.body = "{\"id\":1}";
    auto r = send(request);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    EXPECT_EQ(peer.request(),
              "POST /api/ HTTP/1.1\r\nHost: hub.local:3777\r\nContent-Type: application/json\r\n"
              "Authorization: Basic YUBiLmM6cHc=\r\nContent-Length: 8\r\n\r\n{\"id\":1}");
}

TEST(HttpClient, RefusesHeaderInjection) {
    std::vector<OutboundRequest> bad(5, to(9));
    bad[0].headers = {{"X", "a\r\nEvil: 1"}};
    bad[1].headers = {{"Bad Name", "a"}};
    bad[2].host = "h\r\nx: y";
    bad[3].target = "/a b";
    bad[4].headers = {{"Content-Length", "5"}};
    for (auto& request : bad) {
        auto r = send(request);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, HttpErrorKind::InvalidRequest);
    }
}

TEST(HttpClient, SkipsInterimReplies) {
    OnePeer peer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: 1\r\n\r\nok",
                 After::Stay);
    auto r = send(to(peer.port()));
    ASSERT_TRUE(r.ok()) << r.error().detail;
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "ok");
    EXPECT_EQ(r->header("x-a"), "1");
    // Link came with the 103 reply, and headers of interim replies must not leak into the final
    // one.
    EXPECT_FALSE(r->header("Link"));
}

TEST(HttpClient, ReturnsRedirectUnchanged) {
    OnePeer peer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", After::Stay);
    auto r = send(to(peer.port()));
    ASSERT_TRUE(r.ok()) << r.error().detail;
    // The redirect is handed to the caller; following it would have meant a connection to port 1.
    EXPECT_EQ(r->status, 302u);
    EXPECT_EQ(r->header("location"), "http://127.0.0.1:1/");
}

TEST(HttpClient, RefusedConnectionIsConnectFailed) {
    std::uint16_t port;
    {
        // The inner scope binds a free port and closes it again, which leaves a port number where
        // nothing listens.
        asio::io_context io;
        tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = a.local_endpoint().port();
    }
    auto r = send(to(port));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::ConnectFailed);
}

TEST(HttpClient, SilentPeerTimesOutAtTheTotalLimit) {
    OnePeer peer("", After::Stay);
    auto request = to(peer.port());
    request.total_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = send(request);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::TimedOut);
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST(HttpClient, StalledBodyTimesOutWithTheStatusKnown) {
    OnePeer peer("HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\nabc", After::Stay);
    auto request = to(peer.port());
    request.total_limit = std::chrono::milliseconds(300);
    auto r = send(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::TimedOut);
    EXPECT_EQ(r.error().status, 401u);
}

TEST(HttpClient, OneDeadlineCoversTheWholeExchange) {
    // The head arrives late, within the limit, then the body trickles: the limit is not re-armed.
    OnePeer peer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", After::Stay, std::chrono::milliseconds(200));
    auto request = to(peer.port());
    request.total_limit = std::chrono::milliseconds(400);
    const auto start = std::chrono::steady_clock::now();
    auto r = send(request);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpErrorKind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
}

TEST(HttpClient, TimeoutsAreSafeOnManyWorkerThreads) {
    // A silent listener that never accepts: connects succeed through the backlog, then every request
    // times out while the workers of a shared pool resume the requests and fire their timers.
    asio::io_context server;
    tcp::acceptor silent(server, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = silent.local_endpoint().port();
    asio::io_context io;
    std::atomic<int> timed_out{0};
    constexpr int kRequests = 300;
    for (int i = 0; i < kRequests; ++i) {
        auto request = to(port);
        request.total_limit = std::chrono::milliseconds(20 + i % 7);
        asio::co_spawn(
            io,
            [&, request]() -> asio::awaitable<void> {
                auto r = co_await tolven::http::http_request(io.get_executor(), request);
                if (!r.ok() && r.error().kind == HttpErrorKind::TimedOut) ++timed_out;
            },
            asio::detached);
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) workers.emplace_back([&] { io.run(); });
    for (auto& w : workers) w.join();
    EXPECT_EQ(timed_out.load(), kRequests);
}

TEST(HttpClient, GarbageIsBadReply) {
    for (std::string answer : {"SSH-2.0-OpenSSH\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab",
                               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"}) {
        // Closing matters for the second answer: two of five bytes followed by the end of the
        // connection is a broken reply, whereas an open connection would end in a timeout.
        OnePeer peer(answer, After::Close);
        auto r = send(to(peer.port()));
        ASSERT_FALSE(r.ok()) << answer;
        EXPECT_EQ(r.error().kind, HttpErrorKind::BadReply) << answer;
    }
}

TEST(HttpClient, BasicAuthorization) {
    EXPECT_EQ(tolven::http::basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The colon between user and password is encoded even when both are empty.
    EXPECT_EQ(tolven::http::basic_authorization("", ""), "Basic Og==");
}

struct UrlCase {
    const char* url;
    bool parses;
    const char* address;
    std::uint16_t port;
    const char* target;
};

// A missing port becomes 80 and a missing path "/", so "?q" turns into "/?q", and a fragment is
// dropped. Host names, octets with a leading zero, user info, https, and ports 0 and 65536 are
// refused.
TEST(HttpClient, ParsesOnlyIpv4HttpUrls) {
    const UrlCase cases[] = {
        {"http://192.168.1.20:8060/query/device-info", true, "192.168.1.20", 8060, "/query/device-info"},
        {"http://192.168.1.20", true, "192.168.1.20", 80, "/"},
        {"HTTP://10.0.0.1:80/a?b=c#frag", true, "10.0.0.1", 80, "/a?b=c"},
        {"http://10.0.0.1?q", true, "10.0.0.1", 80, "/?q"},
        {"http://192.168.010.5/", false, "", 0, ""},
        {"http://192.168.1/", false, "", 0, ""},
        {"http://256.1.1.1/", false, "", 0, ""},
        {"http://roku.local/", false, "", 0, ""},
        {"https://10.0.0.1/", false, "", 0, ""},
        {"http://u:p@10.0.0.1/", false, "", 0, ""},
        {"http://10.0.0.1:0/", false, "", 0, ""},
        {"http://10.0.0.1:65536/", false, "", 0, ""},
        {"http://10.0.0.1:/", false, "", 0, ""},
        {"http://10.0.0.1/a b", false, "", 0, ""},
        {"http://+10.0.0.1/", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        auto u = tolven::http::parse_ipv4_http_url(c.url);
        ASSERT_EQ(u.has_value(), c.parses) << c.url;
        // A refused URL has no parts to compare; the other fields of its row are only fillers.
        if (!u) continue;
        EXPECT_EQ(u->address.to_string(), c.address) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
    }
}

}  // namespace
