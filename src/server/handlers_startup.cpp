// GET /devices/{id}/startup/logs, GET /devices/{id}/startup/context, POST /devices/{id}/startup/relaunch:
// one shared body that runs the kind's shell words under the 20-second limit.

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/session_guards.hpp"
#include "util/text.hpp"

namespace tolven::diagnostics {

std::string diagnostic_output_text(const platform::ProcessOutput& output) {
    std::string text = text::from_utf8_lossy(output.stdout_bytes);
    text += text::from_utf8_lossy(output.stderr_bytes);
    return text;
}

DiagnosticVerdict judge_diagnostic_output(DiagnosticKind kind, const platform::ProcessOutput& output) {
    std::string text = diagnostic_output_text(output);
    if (!output.success) return {false, std::string(text::trim(text))};
    if (kind == DiagnosticKind::Relaunch)
        for (auto word : kRelaunchFailureWords)
            if (text.find(word) != std::string::npos) return {false, std::string(text::trim(text))};
    if (text.size() > kStartupOutputLimit) return {false, std::string(kStartupTooLarge)};
    return {true, std::move(text)};
}

std::string diagnostic_run_failure(const platform::ProcessFailure& failure) {
    if (failure.kind == platform::ProcessFailure::Kind::TimedOut) return std::string(kStartupTimedOut);
    return std::string(kStartupRunFailed) + failure.description;
}

boost::asio::awaitable<http::Response> run_startup_diagnostic(server::ServerState state, http::Exchange& exchange,
                                                              DiagnosticKind kind) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto target = co_await server::require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) co_return server::api_error_response(server::ApiError{409, std::string(kAdbUnavailable)});

    platform::ProcessCommand command = adb_shell_command(*adb, target->serial, diagnostic_arguments(kind));
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kStartupTimeLimit, {}, exchange.abandonment());
    if (!run) co_return diagnostic_failure_reply(diagnostic_run_failure(run.error()));
    DiagnosticVerdict verdict = judge_diagnostic_output(kind, *run);
    if (!verdict.success) co_return diagnostic_failure_reply(verdict.text);
    co_return startup_success_reply(verdict.text);
}

boost::asio::awaitable<http::Response> handle_startup_logs(server::ServerState state, http::Exchange& exchange) {
    co_return co_await run_startup_diagnostic(std::move(state), exchange, DiagnosticKind::Logs);
}

boost::asio::awaitable<http::Response> handle_startup_context(server::ServerState state, http::Exchange& exchange) {
    co_return co_await run_startup_diagnostic(std::move(state), exchange, DiagnosticKind::Context);
}

boost::asio::awaitable<http::Response> handle_startup_relaunch(server::ServerState state, http::Exchange& exchange) {
    co_return co_await run_startup_diagnostic(std::move(state), exchange, DiagnosticKind::Relaunch);
}

}  // namespace tolven::diagnostics
