// GET /devices/{id}/firmware: the build id property under the 15-second limit. Every failure after the
// checks is one fixed text; no detail reaches the reply.

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/session_guards.hpp"
#include "util/text.hpp"

namespace tolven::diagnostics {

std::optional<std::string> firmware_build(const platform::ProcessOutput& output) {
    if (!output.success) return std::nullopt;
    const std::string text = text::from_utf8_lossy(output.stdout_bytes);
    const std::string_view build = text::trim(text);
    if (build.empty()) return std::nullopt;
    return std::string(build);
}

boost::asio::awaitable<http::Response> handle_firmware(server::ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto target = co_await server::require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) co_return server::api_error_response(server::ApiError{409, std::string(kAdbUnavailable)});

    platform::ProcessCommand command =
        adb_shell_command(*adb, target->serial, {"getprop", std::string(kFirmwareProperty)});
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kFirmwareTimeLimit, {}, exchange.abandonment());
    std::optional<std::string> build;
    if (run) build = firmware_build(*run);
    if (!build) co_return server::api_error_response(server::ApiError{409, std::string(kFirmwareFailed)});
    co_return firmware_reply(*build);
}

}  // namespace tolven::diagnostics
