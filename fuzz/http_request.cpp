// Raw bytes of one client connection through the server, the request guard and the whole route table,
// over a loopback TCP connection. The platform-tools directory holds no manifest, so no adb ever runs;
// no session token can be guessed, so no route past the session guard (discovery, imports) ever acts.
// Oracle: the connection always ends; what comes back is a sequence of well-formed replies; and the
// only 200 replies are the health check and the handshake, the routes that need no session.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "http/server.hpp"
#include "server/server.hpp"
#include "server/state.hpp"

namespace {

namespace asio = boost::asio;
using tolven::fuzz::check;

struct Harness {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    std::shared_ptr<const tolven::http::Router> router;

    Harness() {
        const auto dir = std::filesystem::temp_directory_path() / "tolven-fuzz-no-platform-tools";
        tolven::adb_runtime::PlatformToolsLocation location{dir, dir / "manifest.json"};
        router = tolven::server::build_router(tolven::server::build_server_state(location));
    }
};

// Checks one reply at the front of `bytes` and drops it; false when it is not a whole reply.
bool take_reply(std::string_view& bytes) {
    if (!bytes.starts_with("HTTP/1.1 ") || bytes.size() < 13) return false;
    const int status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    check(status >= 100 && status <= 599, "a reply has a status");
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, head_end);
    bytes.remove_prefix(head_end + 4);
    std::size_t length = 0;
    if (const std::size_t at = head.find("\r\ncontent-length: "); at != std::string_view::npos)
        length = std::strtoul(std::string(head.substr(at + 18, 20)).c_str(), nullptr, 10);
    // A HEAD reply announces a length but carries no body: the next reply (or the end) follows at once.
    if (length != 0 && (bytes.empty() || bytes.starts_with("HTTP/1.1 "))) length = 0;
    if (bytes.size() < length) return false;
    const std::string_view body = bytes.substr(0, length);
    if (status == 200 && length != 0)
        check(body.starts_with("{\"bridgeInstalled\":") || body.starts_with("{\"token\":"),
              "only the health check and the handshake answer 200 without a session");
    bytes.remove_prefix(length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* const harness = new Harness;  // one listener and route table for the whole run
    auto& io = harness->io;
    io.restart();

    asio::ip::tcp::socket client(io);
    boost::system::error_code connect_error;
    client.connect(harness->acceptor.local_endpoint(), connect_error);
    // Tens of thousands of connections a minute can use up loopback's ephemeral ports for a moment; such
    // an input says nothing about the server, so it is passed over.
    if (connect_error) return 0;
    // Closed with a reset, so that no TIME_WAIT entry is left behind per input.
    client.set_option(asio::socket_base::linger(true, 0), connect_error);
    asio::ip::tcp::socket server(io);
    harness->acceptor.accept(server);
    asio::co_spawn(io, tolven::http::serve_connection(std::move(server), harness->router), asio::detached);

    std::string reply;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [wec, wn] = co_await asio::async_write(client, asio::buffer(data, size),
                                                        asio::as_tuple(asio::use_awaitable));
            (void)wn;
            boost::system::error_code ignored;
            client.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            char chunk[16384];
            for (;;) {
                auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
                reply.append(chunk, n);
                if (ec) break;
            }
            (void)wec;
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));
    check(io.stopped(), "the connection ends once the client has sent everything");

    std::string_view rest = reply;
    while (!rest.empty())
        if (!take_reply(rest)) tolven::fuzz::broken("the server sends whole replies");
    return 0;
}
