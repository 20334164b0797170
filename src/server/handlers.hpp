#pragma once
// The handlers of the route table. Each takes its own copy of the state and the exchange.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <vector>

#include "http/router.hpp"
#include "server/state.hpp"

namespace tolven::server {

using Handler = std::function<boost::asio::awaitable<http::Response>(ServerState, http::Exchange&)>;

// The two pointers are not owned, so they must point to text that outlives the row, such as string
// literals.
struct RouteRow {
    const char* method;
    const char* path;
    Handler handler;
};

// The rows of the route table, in the order they are added.
std::vector<RouteRow> route_table();

boost::asio::awaitable<http::Response> handle_health(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_session_handshake(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_get_devices(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_websocket(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_connect(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_disconnect(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_get_packages(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_restore_factory(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_uninstall(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_discover(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_firmware(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_bug_report(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_startup_logs(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_startup_context(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_startup_relaunch(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_symcon_catalog(ServerState state, http::Exchange& exchange);
boost::asio::awaitable<http::Response> handle_openccu_catalog(ServerState state, http::Exchange& exchange);

}  // namespace tolven::server
