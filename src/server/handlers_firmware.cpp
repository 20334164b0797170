// GET /devices/{id}/firmware: the build id property under the 15-second limit. Every failure after the
// checks is one fixed text; no detail reaches the reply.

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {

boost::asio::awaitable<http::Response> handle_firmware(ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto target = co_await require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) co_return api_error_response(ApiError{409, std::string(diagnostics::kAdbUnavailable)});

    std::optional<std::string> build =
        co_await diagnostics::read_firmware_build(*adb, target->serial, exchange.abandonment());
    if (!build) co_return api_error_response(ApiError{409, std::string(diagnostics::kFirmwareFailed)});
    co_return diagnostics::firmware_reply(*build);
}

}  // namespace tolven::server
