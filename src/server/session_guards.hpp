#pragma once
// The guards at the start of the protected handlers: a live session for an allowed origin, and the
// selected remote ready over USB for device operations.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"
#include "server/api_error.hpp"
#include "records/records.hpp"
#include "server/state.hpp"
#include "util/result.hpp"

namespace tolven::server {

inline constexpr std::string_view kMissingToken = "Missing bridge session token";
inline constexpr std::string_view kInvalidToken = "Invalid bridge session token";
inline constexpr std::string_view kNoSessionSelected = "No VX24 session is selected";
inline constexpr std::string_view kTargetMismatch = "Package target does not match selected VX24 session";
inline constexpr std::string_view kNotReadyOverUsb = "Selected VX24 is not ready over USB";
inline constexpr std::string_view kSessionUnavailable = "Bridge session unavailable";
// The id of the one session selection, in SessionInfo and in the device list's marks.
inline constexpr std::string_view kSelectedSessionId = "selected-vx24";

// The Origin as the handlers read it: the first header, or none when absent or not visible ASCII.
std::optional<std::string_view> request_origin(const http::Headers& headers);

Result<std::string, ApiError> extract_bearer_token(const http::Headers& headers);
Result<std::string, ApiError> require_session(const http::Headers& headers, const ServerState& state);

std::optional<records::DeviceInfo> find_selected_device(std::vector<records::DeviceInfo> devices,
                                                        std::string_view id, std::string_view serial);

// Runs the device listing on a blocking worker.
boost::asio::awaitable<Result<records::DeviceInfo, ApiError>> require_selected_target(const ServerState& state,
                                                                                      const std::string& path_id);

// The opening of every device operation: require_session, then require_selected_target with the path's
// device id (its captures already decoded). A failure is the finished reply.
boost::asio::awaitable<Result<records::DeviceInfo, http::Response>> require_session_and_target(
    const ServerState& state, const http::Headers& headers, const std::string& path_id);

// The same opening for a handler whose only capture is the device id: that capture (400 when it is not
// UTF-8), then require_session_and_target.
boost::asio::awaitable<Result<records::DeviceInfo, http::Response>> require_device_target(const ServerState& state,
                                                                                          const http::Exchange& exchange);

// The pinned adb of the diagnostics handlers, or their 409.
Result<std::filesystem::path, ApiError> require_pinned_adb(const ServerState& state);

// The refresh of the device monitor, moved off the I/O threads.
boost::asio::awaitable<records::DeviceSnapshot> refresh_devices_async(const ServerState& state,
                                                                      std::optional<std::string> hint);

}  // namespace tolven::server
