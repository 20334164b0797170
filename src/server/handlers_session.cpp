// GET /health, POST /session/handshake, GET /devices.

#include "server/handlers.hpp"
#include "server/guard.hpp"
#include "server/lan_prefix.hpp"
#include "server/session_guards.hpp"
#include "util/runtime.hpp"

namespace tolven::server {
namespace {

constexpr std::string_view kSessionUnavailable = "Bridge session unavailable";
constexpr std::string_view kSelectedSessionId = "selected-vx24";

#ifdef _WIN32
constexpr const char* kPlatformName = "windows";
#else
constexpr const char* kPlatformName = "linux";
#endif

}  // namespace

boost::asio::awaitable<http::Response> handle_health(ServerState state, http::Exchange&) {
    auto probe = [location = state.location] { return adb_runtime::probe_adb_version(location); };
    auto runtime_status = co_await runtime::run_blocking(std::move(probe));
    records::BridgeStatus status = records::build_bridge_status(kBridgeVersion, kPlatformName, std::move(runtime_status));
    status.lanSubnetPrefix = lan_subnet_prefix();
    std::string body;
    body.reserve(128);
    records::serialize_bridge_status(body, status);
    co_return http::json_response(std::move(body));
}

boost::asio::awaitable<http::Response> handle_session_handshake(ServerState state, http::Exchange& exchange) {
    if (auto origin = check_origin(state.origins, request_origin(exchange.headers())); !origin)
        co_return api_error_response(origin.error());
    auto grant = state.sessions.create_session();
    if (!grant) co_return api_error_response(ApiError{403, std::string(kSessionUnavailable)});
    std::string body;
    body.reserve(128);
    records::serialize_session_grant(body, *grant);
    co_return http::json_response(std::move(body));
}

boost::asio::awaitable<http::Response> handle_get_devices(ServerState state, http::Exchange& exchange) {
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());
    std::optional<std::string> hint;
    if (auto selected = state.sessions.selected_session()) hint = selected->first;
    records::DeviceSnapshot snapshot = co_await refresh_devices_async(state, std::move(hint));
    const auto selected = state.sessions.selected_session();
    for (auto& device : snapshot.devices) {
        if (selected && device.id == selected->first) device.selectedSessionId = std::string(kSelectedSessionId);
        else device.selectedSessionId.reset();
    }
    std::string body;
    body.reserve(128);
    records::serialize_device_snapshot(body, snapshot);
    co_return http::json_response(std::move(body));
}

}  // namespace tolven::server
