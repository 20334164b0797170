// The reference of the request-path benchmark (bench/run): a minimal single-threaded Beast server on
// 127.0.0.1 (port 38950, or the one given) that answers the bridge's fixed replies byte for byte: the
// preflight's 204 (with the CORS headers for the Origin sent) to OPTIONS, 404 to everything else. One
// coroutine per connection, keep-alive, nothing else.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdlib>
#include <ctime>
#include <string>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr unsigned short kPort = 38950;

// Formats the current time as an HTTP date such as "Thu, 01 Jan 1970 00:00:00 GMT". gmtime_r
// breaks the time down in UTC, which is what makes the literal GMT true. The text is 29
// characters, well inside the buffer.
std::string http_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Takes the socket by value, so the coroutine's frame owns it and each co_return closes the
// connection.
asio::awaitable<void> serve(tcp::socket socket) {
    // Kept outside the loop: a read may take in bytes of the next pipelined request, and the next
    // round must find them here.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [read_error, n] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        // as_tuple hands errors back as values instead of throwing, so a client that closes
        // between requests ends the loop here.
        if (read_error) co_return;
        http::response<http::empty_body> reply;
        reply.version(11);
        if (request.method() == http::verb::options) {
            reply.result(http::status::no_content);
            if (auto origin = request.find(http::field::origin); origin != request.end()) {
                reply.insert("access-control-allow-origin", origin->value());
                reply.insert("access-control-allow-methods", "GET, POST, OPTIONS");
                reply.insert("access-control-allow-headers", "Authorization, Content-Type");
                reply.insert("access-control-max-age", "600");
                reply.insert("vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
            }
        } else {
            reply.result(http::status::not_found);
            // Without a length, a client on a kept-alive connection would wait for a body that
            // ends only at close. A 204 has no body by definition and needs none.
            reply.insert("content-length", "0");
        }
        // HTTP/1.1 connections persist by default, so only closing has to be announced.
        if (!request.keep_alive()) reply.insert("connection", "close");
        reply.insert("date", http_date());
        auto [write_error, m] = co_await http::async_write(socket, reply, asio::as_tuple(asio::use_awaitable));
        if (write_error || !request.keep_alive()) co_return;
    }
}

// Holds the acceptor by reference, so the acceptor must outlive this coroutine; main keeps it
// alive while io runs.
asio::awaitable<void> accept_all(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // Detached, so a slow connection does not hold up the next accept. A failed accept starts
        // no connection and the loop goes on.
        if (!ec) asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : kPort);
    asio::io_context io(1);
    // Opens, binds and listens in one step, and throws if the port cannot be bound.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::co_spawn(io, accept_all(acceptor), asio::detached);
    // Runs every coroutine on this one thread, so they need no locking. The accept loop never
    // finishes, which keeps this call from running out of work.
    io.run();
}
