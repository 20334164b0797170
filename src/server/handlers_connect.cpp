// POST /devices/{id}/connect and POST /devices/{id}/disconnect.

#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/replies.hpp"
#include "server/json_body.hpp"
#include "server/session_guards.hpp"
#include "util/text.hpp"

namespace tolven::server {
namespace {

constexpr std::string_view kExplicitIdRequired = "Explicit device id and serial are required";
constexpr std::string_view kDisconnectMismatch = "Disconnect target does not match selected session";

}  // namespace

boost::asio::awaitable<http::Response> handle_connect(ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto request = co_await extract_json_body<records::ConnectDeviceRequest>(exchange);
    if (!request) co_return api_error_response(request.error());
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());

    const records::ConnectDeviceRequest& body = *request;
    if (text::trim(body.id).empty() || text::trim(body.serial).empty() || body.id != *path_id)
        co_return api_error_response(ApiError{400, std::string(kExplicitIdRequired)});

    std::optional<std::string> hint;
    if (auto selected = state.sessions.selected_session()) hint = selected->first;
    records::DeviceSnapshot snapshot = co_await refresh_devices_async(state, std::move(hint));
    auto device = find_selected_device(std::move(snapshot.devices), body.id, body.serial);
    if (!device) co_return api_error_response(ApiError{409, std::string(kNotReadyOverUsb)});

    records::SessionInfo info{std::string(kSelectedSessionId), device->id, device->serial, "selected"};
    // The event goes out under the store's lock, so events come in the order of the store's changes.
    auto selected = state.sessions.select_session_and(device->id, device->serial, [&] {
        device_monitor::publish_event(state.monitor, records::SessionConnected{info});
    });
    if (!selected) co_return api_error_response(ApiError{409, std::string(kSessionUnavailable)});
    co_return record_response(info, records::serialize_session_info);
}

boost::asio::awaitable<http::Response> handle_disconnect(ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());

    const auto selected = state.sessions.selected_session();
    if (!selected) co_return api_error_response(ApiError{409, std::string(kNoSessionSelected)});
    // Both tests come before the release, so a request naming another device gets a 409 and leaves
    // the current selection in place.
    if (*path_id != selected->first) co_return api_error_response(ApiError{409, std::string(kDisconnectMismatch)});

    // The released record keeps the session id but carries no device id or serial, as nothing is
    // selected any more.
    records::SessionInfo info{std::string(kSelectedSessionId), std::nullopt, std::nullopt, "released"};
    // Publishing is handed in as a callback, as in handle_connect, so a disconnect event keeps its
    // place among the connect events.
    auto released = state.sessions.release_session_and([&] {
        device_monitor::publish_event(state.monitor, records::SessionDisconnected{info});
    });
    if (!released) co_return api_error_response(ApiError{409, std::string(kSessionUnavailable)});
    co_return record_response(info, records::serialize_session_info);
}

}  // namespace tolven::server
