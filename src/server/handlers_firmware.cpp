// GET /devices/{id}/firmware: the build id property under the 15-second limit. Every failure after the
// checks is one fixed text; no detail reaches the reply.

#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {

boost::asio::awaitable<http::Response> handle_firmware(ServerState state, http::Exchange& exchange) {
    auto target = co_await require_device_target(state, exchange);
    if (!target) co_return std::move(target.error());
    auto adb = require_pinned_adb(state);
    if (!adb) co_return api_error_response(adb.error());

    std::optional<std::string> build =
        co_await diagnostics::read_firmware_build(*adb, target->serial, exchange.abandonment());
    if (!build) co_return api_error_response(ApiError{409, std::string(diagnostics::kFirmwareFailed)});
    co_return diagnostics::firmware_reply(*build);
}

}  // namespace tolven::server
