/*
 * Brings the server up in one coroutine: logging, bound listener, shared state, device monitor,
 * log line, router, then serving. Binding comes before the device work, so an address already in
 * use ends the start without a monitor having been launched.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "platform/fd.hpp"
#include "server/guard.hpp"
#include "server/server.hpp"
#include "util/log.hpp"

namespace tolven::server {
namespace asio = boost::asio;

namespace {

constexpr int kListenBacklog = 128;

// The order open, options, bind, listen matters, since the reuse option has to be set on an open
// socket before bind. The socket steps report through ec, whereas parsing a malformed
// kListenAddress throws.
Result<void, std::error_code> bind_listener(asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ec;
    // The one listen address, also the accepted Host: parsed from its text, not written twice.
    const std::string_view text = kListenAddress;
    const std::size_t colon = text.rfind(':');
    const auto address = asio::ip::make_address_v4(std::string(text.substr(0, colon)));
    // The cast keeps 16 bits, so the constant must name a port no higher than 65535.
    const auto port = static_cast<unsigned short>(std::stoi(std::string(text.substr(colon + 1))));
    const asio::ip::tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail(std::error_code(ec));
    // Keeps child processes from inheriting the listener and holding the port after this process
    // has ended.
    platform::set_close_on_exec(acceptor.native_handle());
    // Lets a restart bind while connections of a crashed instance linger in TIME_WAIT; a second live
    // listener on the same address is still refused (Windows gets SO_EXCLUSIVEADDRUSE instead).
    platform::set_listener_reuse(acceptor.native_handle());
    acceptor.bind(endpoint, ec);
    if (ec) return fail(std::error_code(ec));
    acceptor.listen(kListenBacklog, ec);
    if (ec) return fail(std::error_code(ec));
    return {};
}

}  // namespace

void log_listening() {
    log::write(log::Level::Info, kServerLogTarget, std::string(kListeningMessage) + std::string(kListenAddress));
}

// The monitor is made from location before location is moved into the state; the other order would
// hand it a moved-from value.
ServerState build_server_state(adb_runtime::PlatformToolsLocation location) {
    auto monitor = device_monitor::new_device_monitor(location);
    auto gate = std::make_shared<OnePermitGate>();
    auto origins = build_origin_policy();
    session::SessionStore sessions(kBridgeVersion, kProtocolVersion);
    return ServerState{std::move(location), std::move(monitor), std::move(origins), std::move(sessions),
                       std::move(gate)};
}

asio::awaitable<Result<void, std::error_code>> run_server() {
    log::install_from_environment();
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(executor);
    if (auto bound = bind_listener(acceptor); !bound) co_return fail(bound.error());

    ServerState state = build_server_state(adb_runtime::locate_platform_tools());
    // Must come before build_router, which takes state by move.
    device_monitor::spawn_device_monitor(state.monitor, device_monitor::kDevicePollPeriod, executor);
    log_listening();
    auto router = build_router(std::move(state));
    // acceptor and router are locals of this coroutine, so they stay alive while serve is awaited.
    co_await http::serve(acceptor, router);
    co_return Result<void, std::error_code>{};
}

}  // namespace tolven::server
