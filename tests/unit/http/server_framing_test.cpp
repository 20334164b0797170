// The server's read path over loopback and in memory: how a request frames its body (Transfer-Encoding,
// Content-Length) and the bounds on what a chunked body may make the server hold (chunk-size lines, trailers).
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/framing.hpp"
#include "http/memory_stream.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tolven::http::Exchange;
using tolven::http::Response;
using tolven::http::Router;

// A route that reads its body (and answers it back), one that leaves it to be drained, and one for the
// request pipelined behind.
std::shared_ptr<Router> test_router() {
    auto router = std::make_shared<Router>();
    router->add("/read", "POST", [](Exchange& exchange) -> asio::awaitable<Response> {
        // The limit is 1 << 20, or 1048576 bytes, while the longest body a row decodes is hello,
        // so size decides no outcome here. No row expects 413, so a framing error that came out as
        // this handler's own reply would fail its row.
        auto body = co_await exchange.read_body(1 << 20);
        if (!body) co_return tolven::http::text_response(413, "body");
        co_return tolven::http::text_response(200, *body);
    });
    // The handler answers without touching the exchange, so its 200 does not depend on whether the
    // body is well formed. That is why rows with a broken chunked body expect 400 on /read but 200
    // on /drain, where the damage shows as a missing second reply.
    router->add("/drain", "POST", [](Exchange&) -> asio::awaitable<Response> {
        co_return tolven::http::text_response(200, "drained");
    });
    router->add("/next", "GET", [](Exchange&) -> asio::awaitable<Response> {
        co_return tolven::http::text_response(200, "next");
    });
    return router;
}

// A server on loopback with the test routes.
class Server {
public:
    // Port 0 lets the system pick a free port, which port() reads back, so parallel test runs do
    // not collide. The accept loop is spawned before the thread starts because io_.run() returns
    // at once when it finds no work.
    Server() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        asio::co_spawn(io_, accept_loop(test_router()), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // The accept loop keeps an operation pending, so run() would not return by itself and join()
    // would hang without stop() first. The join must happen before the members go, since the
    // thread uses io_ and acceptor_.
    ~Server() {
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // Sends the bytes, ends the sending side, and returns everything that comes back.
    std::string exchange(const std::string& bytes) const {
        asio::io_context io;
        tcp::socket client(io);
        client.connect({asio::ip::address_v4::loopback(), port()});
        // The server may answer and close before it has taken everything.
        boost::system::error_code ec;
        asio::write(client, asio::buffer(bytes), ec);
        client.shutdown(tcp::socket::shutdown_send, ec);
        std::string reply;
        // This read ends when the server closes its side, which asio reports as an error (eof), so
        // ec is not checked. Whatever arrived before the end stays in reply, and a failed exchange
        // shows up as missing replies in the caller.
        asio::read(client, asio::dynamic_buffer(reply), ec);
        return reply;
    }

private:
    // The router is taken by value, so the coroutine frame shares ownership for as long as the
    // loop runs and hands a share to each connection. Connections are spawned rather than awaited,
    // so a slow one does not hold up the next accept.
    asio::awaitable<void> accept_loop(std::shared_ptr<Router> router) {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, tolven::http::serve_connection(std::move(socket), router), asio::detached);
        }
    }

    // The order matters: acceptor_ is built on io_, and members are destroyed in reverse, so the
    // context outlives the acceptor bound to it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The same connection held in memory: the bytes sent, the sending side shut, and what comes back.
std::string exchange_in_memory(const std::string& bytes) {
    asio::io_context io;
    std::string reply;
    asio::co_spawn(io, tolven::http::serve_connection(tolven::http::MemoryStream(io.get_executor(), bytes, reply),
                                                      test_router()),
                   asio::detached);
    // With no other thread involved, run() returns once the connection task has no work left, and
    // only then is reply complete. The task is detached, which drops an exception it throws, so
    // such a failure appears as a short or empty reply.
    io.run();
    return reply;
}

// The bytes without their date headers, which tell the second they were written in.
std::string without_dates(std::string bytes) {
    for (std::size_t at = bytes.find("\r\ndate: "); at != std::string::npos; at = bytes.find("\r\ndate: ", at)) {
        // The search starts at + 2 to step over the CR LF in front of the header, and the CR LF
        // behind it is kept to end the line before. In "A: b\r\ndate: X\r\nC: d", at is 4 and end
        // is 13, so nine characters go and "A: b\r\nC: d" remains.
        const std::size_t end = bytes.find("\r\n", at + 2);
        bytes.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return bytes;
}

struct Reply {
    unsigned status = 0;
    std::string body;
    bool close = false;
};

// The replies in the bytes, in order.
std::vector<Reply> parse_replies(std::string_view bytes) {
    // The view shrinks from the front, one head and one body per round. Parsing stops at the first
    // bytes that do not start a status line or whose head is incomplete, and what was read until
    // then is returned, so a caller has to check the count.
    std::vector<Reply> replies;
    while (bytes.starts_with("HTTP/1.1 ")) {
        const std::size_t head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string_view::npos) break;
        const std::string_view head = bytes.substr(0, head_end);
        Reply reply;
        // "HTTP/1.1 " is nine characters long and holds no line end, so the head has at least nine
        // characters and substr(9, 3) cannot throw. A status that is not a number reads as 0.
        reply.status = static_cast<unsigned>(std::atoi(std::string(head.substr(9, 3)).c_str()));
        reply.close = head.find("\r\nconnection: close") != std::string_view::npos;
        // A reply without the header counts as having no body. The match is on lowercase names, as
        // the server writes them; the prefix with its CR LF is 18 characters, hence at + 18, and
        // 20 digits hold the largest 64-bit value. The conversion stops at the CR that ends the
        // line.
        std::size_t length = 0;
        if (const std::size_t at = head.find("\r\ncontent-length: "); at != std::string_view::npos)
            length = std::strtoul(std::string(head.substr(at + 18, 20)).c_str(), nullptr, 10);
        bytes.remove_prefix(head_end + 4);
        reply.body = std::string(bytes.substr(0, length));
        // remove_prefix past the end of a view is undefined, so a body cut short is clamped: with
        // length 10 and 4 bytes left, the body is those 4 and the loop ends on an empty view.
        bytes.remove_prefix(std::min(length, bytes.size()));
        replies.push_back(std::move(reply));
    }
    return replies;
}

// Its 200 comes back only if the server found the exact end of the request before it and kept the
// connection open, so the second reply is the probe for where a body was taken to end.
const std::string kNext = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";

// Each field line in fields must bring its own CR LF, because the blank line that ends the head is
// added straight after them. An empty fields gives a head with Host alone.
std::string request(std::string_view path, std::string_view fields, std::string_view body,
                    std::string_view version = "HTTP/1.1") {
    return "POST " + std::string(path) + " " + std::string(version) + "\r\nHost: x\r\n" + std::string(fields) +
           "\r\n" + std::string(body);
}

struct FramingCase {
    const char* name;
    std::string bytes;               // one request, with GET /next pipelined behind it
    std::vector<unsigned> statuses;  // the replies that come back
    std::string first_body;          // the body of the first reply, when it is 200
    // This is for 200 replies; a 400 is expected to announce the end whatever the flag says. It
    // stays false for the drained rows with a broken body, where one reply comes back but its head
    // does not announce the close.
    bool says_close = false;         // the first reply announces the end of the connection
};

std::vector<FramingCase> framing_cases() {
    // One chunk of five bytes, then the last chunk and an empty trailer section, 15 bytes in all.
    // With Content-Length: 3 in force the body would have been "5\r\n", so getting hello proves
    // the chunked framing won.
    const std::string hello = "5\r\nhello\r\n0\r\n\r\n";
    // This body is itself a whole request. If the server ignored a Transfer-Encoding it cannot
    // decode and took the body as empty, these bytes would be answered as a request of their own
    // and add replies to the single 400 expected.
    const std::string smuggled = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    // The limit rows sit one step either side of a bound. "5;" plus kChunkLineLimit - 2 letters is
    // exactly the limit, and one letter more is refused; leading zeros count too, though the size
    // is still 5. "10000000000000000" is 17 hex digits, or 2^64, the first value that 64 bits
    // cannot hold. The trailer rows hold 61443 and 65539 characters before their line ends, so the
    // head's limit has to lie between them.
    return {
        {"chunked", request("/read", "Transfer-Encoding: chunked\r\n", hello), {200, 200}, "hello"},
        {"letter case", request("/read", "transfer-encoding: ChUnKeD\r\n", hello), {200, 200}, "hello"},
        {"blanks", request("/read", "Transfer-Encoding: \t chunked \t\r\n", hello), {200, 200}, "hello"},
        {"empty list elements", request("/read", "Transfer-Encoding: , chunked\r\n", hello), {200, 200}, "hello"},
        {"coding before chunked", request("/read", "Transfer-Encoding: gzip, chunked\r\n", hello), {200, 200},
         "hello"},
        {"codings over two lines", request("/read", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", hello),
         {200, 200}, "hello"},
        {"chunked then identity", request("/read", "Transfer-Encoding: chunked, identity\r\n", hello), {400}, ""},
        {"gzip only", request("/drain", "Transfer-Encoding: gzip\r\n", smuggled), {400}, ""},
        {"xchunked", request("/drain", "Transfer-Encoding: xchunked\r\n", smuggled), {400}, ""},
        {"identity", request("/drain", "Transfer-Encoding: identity\r\n", smuggled), {400}, ""},
        {"empty value", request("/drain", "Transfer-Encoding:\r\n", smuggled), {400}, ""},
        {"chunked with a parameter", request("/read", "Transfer-Encoding: chunked;q=1\r\n", hello), {400}, ""},
        {"chunked twice", request("/read", "Transfer-Encoding: chunked, chunked\r\n", hello), {400}, ""},
        {"chunked on two lines",
         request("/read", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", hello), {400}, ""},
        {"chunked line then gzip line",
         request("/read", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", hello), {400}, ""},
        {"folded onto the field", request("/drain", "Transfer-Encoding: gzip\r\n chunked\r\n", hello), {400}, ""},
        {"HTTP/1.0", request("/read", "Transfer-Encoding: chunked\r\n", hello, "HTTP/1.0"), {400}, ""},
        // Transfer-Encoding wins over Content-Length, and the connection closes after the reply.
        {"length before chunked", request("/read", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", hello),
         {200}, "hello", true},
        {"length after chunked", request("/read", "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n", hello),
         {200}, "hello", true},
        {"length on a drained route", request("/drain", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", hello),
         {200}, "drained", true},
        {"not chunked beside a length", request("/drain", "Content-Length: 2\r\nTransfer-Encoding: gzip\r\n", "ab"),
         {400}, ""},
        {"same length twice", request("/read", "Content-Length: 2\r\nContent-Length: 2\r\n", "ab"), {200, 200}, "ab"},
        {"differing lengths", request("/read", "Content-Length: 2\r\nContent-Length: 3\r\n", "abc"), {400}, ""},
        {"differing lengths in a list", request("/read", "Content-Length: 2, 3\r\n", "abc"), {400}, ""},
        {"chunk size past 64 bits",
         request("/read", "Transfer-Encoding: chunked\r\n", "10000000000000000\r\nhello\r\n0\r\n\r\n"), {400}, ""},
        {"chunk size past 64 bits on a drained route",
         request("/drain", "Transfer-Encoding: chunked\r\n", "ffffffffffffffff0\r\nhello\r\n0\r\n\r\n"), {200}, "drained"},
        {"chunk line at its limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 "5;" + std::string(tolven::http::kChunkLineLimit - 2, 'e') + "\r\nhello\r\n0\r\n\r\n"),
         {200, 200}, "hello"},
        {"chunk line past its limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 "5;" + std::string(tolven::http::kChunkLineLimit - 1, 'e') + "\r\nhello\r\n0\r\n\r\n"),
         {400}, ""},
        {"zeros past the line limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 std::string(tolven::http::kChunkLineLimit, '0') + "5\r\nhello\r\n0\r\n\r\n"),
         {400}, ""},
        {"last chunk line past its limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 "5\r\nhello\r\n0;" + std::string(tolven::http::kChunkLineLimit, 'e') + "\r\n\r\n"),
         {400}, ""},
        {"long extension on a drained route",
         request("/drain", "Transfer-Encoding: chunked\r\n",
                 "5;" + std::string(8 * tolven::http::kChunkLineLimit, 'e') + "\r\nhello\r\n0\r\n\r\n"),
         {200}, "drained"},
        {"trailers", request("/read", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\nA: b\r\nC: d\r\n\r\n"),
         {200, 200}, "hello"},
        {"trailers within the head's limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 "5\r\nhello\r\n0\r\nA: " + std::string(60 * 1024, 'b') + "\r\n\r\n"),
         {200, 200}, "hello"},
        {"trailers past the head's limit",
         request("/read", "Transfer-Encoding: chunked\r\n",
                 "5\r\nhello\r\n0\r\nA: " + std::string(64 * 1024, 'b') + "\r\n\r\n"),
         {400}, ""},
        {"trailers past the head's limit on a drained route",
         request("/drain", "Transfer-Encoding: chunked\r\n",
                 "5\r\nhello\r\n0\r\nA: " + std::string(64 * 1024, 'b') + "\r\n\r\n"),
         {200}, "drained"},
    };
}

TEST(ServerFraming, AnswersEveryShapeOfFraming) {
    // One server takes all the rows, each on a connection of its own, so a row that ends its
    // connection does not disturb the next.
    Server server;
    for (const auto& c : framing_cases()) {
        SCOPED_TRACE(c.name);
        const auto replies = parse_replies(server.exchange(c.bytes + kNext));
        std::vector<unsigned> statuses;
        for (const auto& reply : replies) statuses.push_back(reply.status);
        EXPECT_EQ(statuses, c.statuses);
        // EXPECT_EQ lets the test go on after a failure, and front() on an empty vector is
        // undefined. Since each row expects at least one status, an empty list has already been
        // reported above.
        if (replies.empty()) continue;
        const Reply& first = replies.front();
        if (first.status == 400) EXPECT_EQ(first.body, "");
        else EXPECT_EQ(first.body, c.first_body);
        // A refusal, and a reply after which the connection ends, says so.
        EXPECT_EQ(first.close, first.status == 400 || c.says_close);
    }
}

// Fuzzing runs the connection task in memory: what it answers there is what it writes to a socket.
TEST(ServerFraming, AnswersInMemoryAsOverASocket) {
    Server server;
    for (const auto& c : framing_cases()) {
        SCOPED_TRACE(c.name);
        const std::string over_socket = without_dates(server.exchange(c.bytes + kNext));
        // Without this check, two empty answers would compare equal and the row would pass with
        // nothing tested.
        EXPECT_FALSE(over_socket.empty());
        EXPECT_EQ(without_dates(exchange_in_memory(c.bytes + kNext)), over_socket);
    }
}

// A chunk extension that never ends is refused once the line passes its limit: the reply comes while
// the client is still sending, long before it has sent what an unbounded buffer would have taken in.
TEST(ServerFraming, RefusesAnEndlessChunkExtensionEarly) {
    Server server;
    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), server.port()});
    // The chunk line is left open after "1;", so each byte sent later lengthens that same line and
    // no chunk data ever begins.
    asio::write(client, asio::buffer(request("/read", "Transfer-Encoding: chunked\r\n", "1;")));
    const std::string piece(64 * 1024, 'e');
    constexpr std::size_t kMost = 64 * 1024 * 1024;
    std::size_t sent = 0;
    boost::system::error_code ec;
    // The loop ends when reply bytes are waiting, when the socket reports an error, or at the cap
    // of 64 MiB, which is 1024 pieces. available() has to run before ec is tested, since it sets
    // ec; it does not block, so sending goes on until the answer is there.
    while (sent < kMost && client.available(ec) == 0 && !ec) {
        sent += asio::write(client, asio::buffer(piece), ec);
        if (ec) break;
    }
    std::string reply;
    asio::read(client, asio::dynamic_buffer(reply), ec);
    const auto replies = parse_replies(reply);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 400u);
    EXPECT_TRUE(replies[0].close);
    // Reaching kMost means the loop ran out before an answer was seen, so the refusal was not
    // early even if a 400 came afterwards.
    EXPECT_LT(sent, kMost);
}

// A head whose lines end in a lone LF or a lone CR is refused as soon as it shows: its CR LF CR LF end
// may never come, and the client, which keeps its side open, must not wait for the idle limit.
TEST(ServerFraming, RefusesABareLineEndWithoutWaitingForTheHeadsEnd) {
    Server server;
    // The last head ends in a proper CR LF, but its first CR is followed by H, which already shows
    // it to be a lone one. None of the three contains CR LF CR LF, so a server that looked only
    // for that end would keep waiting.
    const std::vector<std::string> heads = {
        "GET /next HTTP/1.1\nHost: x\n\n",
        "GET /next HTTP/1.1\r\nHost: x\n\n",
        "GET /next HTTP/1.1\rHost: x\r\n",
    };
    for (const auto& head : heads) {
        SCOPED_TRACE(head);
        asio::io_context io;
        tcp::socket client(io);
        client.connect({asio::ip::address_v4::loopback(), server.port()});
        asio::write(client, asio::buffer(head));
        // The blocking read runs on its own thread so that the wait can have a time limit. It uses
        // client by reference, which holds because reply is declared after client and is therefore
        // destroyed first.
        auto reply = std::async(std::launch::async, [&client] {
            std::string bytes;
            boost::system::error_code ec;
            asio::read(client, asio::dynamic_buffer(bytes), ec);
            return bytes;
        });
        const bool answered = reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        boost::system::error_code ignored;
        // The future from std::async blocks in its destructor until the task is done. The failing
        // ASSERT_TRUE below returns from the test, and without this shutdown it would then hang on
        // a read that never ends.
        if (!answered) client.shutdown(tcp::socket::shutdown_both, ignored);  // lets the reader go
        ASSERT_TRUE(answered);
        const auto replies = parse_replies(reply.get());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 400u);
        EXPECT_TRUE(replies[0].close);
    }
}

// pending is what has been received but not yet consumed, starting at a chunk line or at the line
// end left over from the chunk before; within tells whether the server may go on holding it and
// wait for more.
struct WaitCase {
    const char* name;
    std::string pending;
    std::size_t trailer_limit;
    bool within;
};

TEST(ChunkWait, BoundsLinesAndTrailers) {
    const std::size_t line = tolven::http::kChunkLineLimit;
    // A line end left from the previous chunk and a trailing CR do not count towards the line, and
    // neither does chunk data behind a complete line, so 100000 bytes pass with a trailer limit of
    // 100. Complete trailers count with their closing CR LF CR LF: "A: bbbb" is 7 + 4 = 11 and
    // just fits, one b more makes 12 and fails. Bytes of the next request are left out.
    const std::vector<WaitCase> cases = {
        {"nothing yet", "", 100, true},
        {"a CR of the previous chunk", "\r", 100, true},
        {"a line under way", "\r\n5;" + std::string(line - 2, 'e'), 100, true},
        {"a line under way with its CR", "5;" + std::string(line - 2, 'e') + "\r", 100, true},
        {"a line under way past the limit", "5;" + std::string(line - 1, 'e') + "\r", 100, false},
        {"a whole line at the limit", "5;" + std::string(line - 2, 'e') + "\r\nhel", 100, true},
        {"a whole line past the limit", "5;" + std::string(line - 1, 'e') + "\r\nhel", 100, false},
        {"a line and much data", "\r\n5\r\n" + std::string(100000, 'd'), 100, true},
        {"the last chunk, no trailers", "0\r\n\r\nGET " + std::string(1000, 'x'), 10, true},
        {"trailers under way", "000\r\nA: bbbbb", 10, true},
        {"trailers under way past the limit", "0\r\nA: bbbbbbbb", 10, false},
        {"whole trailers at the limit", "0\r\nA: bbbb\r\n\r\nGET /", 11, true},
        {"whole trailers past the limit", "0\r\nA: bbbbb\r\n\r\nGET /", 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tolven::http::chunk_wait_within_bounds(c.pending, c.trailer_limit), c.within);
    }
}

}  // namespace
