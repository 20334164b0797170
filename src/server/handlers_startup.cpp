// GET /devices/{id}/startup/logs, GET /devices/{id}/startup/context, POST /devices/{id}/startup/relaunch:
// one shared body that runs the kind's shell words under the 20-second limit.

#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {
namespace {

boost::asio::awaitable<http::Response> handle_startup_diagnostic(ServerState state, http::Exchange& exchange,
                                                                 diagnostics::DiagnosticKind kind) {
    auto target = co_await require_device_target(state, exchange);
    if (!target) co_return std::move(target.error());
    auto adb = require_pinned_adb(state);
    if (!adb) co_return api_error_response(adb.error());

    diagnostics::DiagnosticVerdict verdict =
        co_await diagnostics::run_startup_diagnostic(*adb, target->serial, kind, exchange.abandonment());
    if (!verdict.success) co_return diagnostics::diagnostic_failure_reply(verdict.text);
    co_return diagnostics::startup_success_reply(verdict.text);
}

}  // namespace

boost::asio::awaitable<http::Response> handle_startup_logs(ServerState state, http::Exchange& exchange) {
    co_return co_await handle_startup_diagnostic(std::move(state), exchange, diagnostics::DiagnosticKind::Logs);
}

boost::asio::awaitable<http::Response> handle_startup_context(ServerState state, http::Exchange& exchange) {
    co_return co_await handle_startup_diagnostic(std::move(state), exchange, diagnostics::DiagnosticKind::Context);
}

boost::asio::awaitable<http::Response> handle_startup_relaunch(ServerState state, http::Exchange& exchange) {
    co_return co_await handle_startup_diagnostic(std::move(state), exchange, diagnostics::DiagnosticKind::Relaunch);
}

}  // namespace tolven::server
