// GET /health, POST /session/handshake, GET /devices.

#include "server/handlers.hpp"
#include "server/replies.hpp"
#include "server/guard.hpp"
#include "platform/platform_name.hpp"
#include "server/lan_prefix.hpp"
#include "server/session_guards.hpp"
#include "util/tasks.hpp"

namespace tolven::server {
boost::asio::awaitable<http::Response> handle_health(ServerState state, http::Exchange&) {
    auto probe = [location = state.location] { return adb_runtime::probe_adb_version(location); };
    auto runtime_status = co_await tasks::run_blocking(std::move(probe));
    records::BridgeStatus status = records::build_bridge_status(kBridgeVersion, platform::platform_name(), std::move(runtime_status));
    status.lanSubnetPrefix = lan_subnet_prefix();
    co_return record_response(status, records::serialize_bridge_status);
}

boost::asio::awaitable<http::Response> handle_session_handshake(ServerState state, http::Exchange& exchange) {
    // The guard lets requests without an Origin through, but check_origin refuses a missing one,
    // so no session is created for them.
    if (auto origin = check_origin(state.origins, request_origin(exchange.headers())); !origin)
        co_return api_error_response(origin.error());
    auto grant = state.sessions.create_session();
    // The same text goes out with 403 here, but with 409 when connect or disconnect fails.
    if (!grant) co_return api_error_response(ApiError{403, std::string(kSessionUnavailable)});
    co_return record_response(*grant, records::serialize_session_grant);
}

boost::asio::awaitable<http::Response> handle_get_devices(ServerState state, http::Exchange& exchange) {
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());
    std::optional<std::string> hint;
    if (auto selected = state.sessions.selected_session()) hint = selected->first;
    records::DeviceSnapshot snapshot = co_await refresh_devices_async(state, std::move(hint));
    // Read again after the await, because another request may have selected or released a device
    // while the refresh ran.
    const auto selected = state.sessions.selected_session();
    for (auto& device : snapshot.devices) {
        // Every device is set or reset, so a mark left by the refresh cannot survive a changed
        // selection.
        if (selected && device.id == selected->first) device.selectedSessionId = std::string(kSelectedSessionId);
        else device.selectedSessionId.reset();
    }
    co_return record_response(snapshot, records::serialize_device_snapshot);
}

}  // namespace tolven::server
