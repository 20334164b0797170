#include "server/session_guards.hpp"

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace tolven::server {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

ApiError missing_token() { return ApiError{401, std::string(kMissingToken)}; }

}  // namespace

std::optional<std::string_view> request_origin(const http::Headers& headers) {
    return http::visible_header(headers, "origin");
}

// The prefix is case-sensitive and includes the space: "Bearer abc" yields "abc", while "bearer
// abc" and a bare "Bearer" give 401.
Result<std::string, ApiError> extract_bearer_token(const http::Headers& headers) {
    const auto value = http::visible_header(headers, "authorization");
    if (!value) return fail(missing_token());
    const std::string_view trimmed = text::trim(*value);
    if (trimmed.substr(0, kBearerPrefix.size()) != kBearerPrefix) return fail(missing_token());
    const std::string_view token = text::trim(trimmed.substr(kBearerPrefix.size()));
    if (token.empty()) return fail(missing_token());
    return std::string(token);
}

Result<std::string, ApiError> require_session(const http::Headers& headers, const ServerState& state) {
    if (auto origin = check_origin(state.origins, request_origin(headers)); !origin) return fail(origin.error());
    auto token = extract_bearer_token(headers);
    if (!token) return fail(token.error());
    // The store's own error text is dropped, so an unknown token, an expired one and a broken
    // store all look the same to the client.
    if (!state.sessions.validate_session(*token)) return fail(ApiError{401, std::string(kInvalidToken)});
    return std::move(token.value());
}

// Takes the list by value so that the match can be moved out. Id and serial must both agree, so a
// different unit under the same id is not accepted.
std::optional<records::DeviceInfo> find_selected_device(std::vector<records::DeviceInfo> devices,
                                                        std::string_view id, std::string_view serial) {
    for (auto& device : devices) {
        if (device.id == id && device.serial == serial && device.connectionType == "usb" &&
            device.state == records::DeviceState::Ready && device_monitor::is_remote_device(device))
            return std::move(device);
    }
    return std::nullopt;
}

boost::asio::awaitable<records::DeviceSnapshot> refresh_devices_async(const ServerState& state,
                                                                      std::optional<std::string> hint) {
    auto refresh = [monitor = state.monitor, hint = std::move(hint)] { return device_monitor::refresh_devices(monitor, hint); };
    co_return co_await tasks::run_blocking(std::move(refresh));
}

boost::asio::awaitable<Result<records::DeviceInfo, ApiError>> require_selected_target(const ServerState& state,
                                                                                      const std::string& path_id) {
    const auto selected = state.sessions.selected_session();
    if (!selected) co_return fail(ApiError{409, std::string(kNoSessionSelected)});
    const auto& [selected_id, selected_serial] = *selected;
    // Compared before the refresh, so a wrong path costs no device listing.
    if (path_id != selected_id) co_return fail(ApiError{409, std::string(kTargetMismatch)});
    // selected is a copy, so the id and serial compared below stay the ones read before this wait.
    auto snapshot = co_await refresh_devices_async(state, selected_id);
    auto device = find_selected_device(std::move(snapshot.devices), selected_id, selected_serial);
    if (!device) co_return fail(ApiError{409, std::string(kNotReadyOverUsb)});
    co_return std::move(*device);
}

boost::asio::awaitable<Result<records::DeviceInfo, http::Response>> require_session_and_target(
    const ServerState& state, const http::Headers& headers, const std::string& path_id) {
    if (auto session = require_session(headers, state); !session) co_return fail(api_error_response(session.error()));
    auto target = co_await require_selected_target(state, path_id);
    if (!target) co_return fail(api_error_response(target.error()));
    co_return std::move(target.value());
}

boost::asio::awaitable<Result<records::DeviceInfo, http::Response>> require_device_target(const ServerState& state,
                                                                                          const http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return fail(http::text_response(400, path_id.error()));
    co_return co_await require_session_and_target(state, exchange.headers(), *path_id);
}

Result<std::filesystem::path, ApiError> require_pinned_adb(const ServerState& state) {
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) return fail(ApiError{409, std::string(diagnostics::kAdbUnavailable)});
    return std::move(adb.value());
}

}  // namespace tolven::server
