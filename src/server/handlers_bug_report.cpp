// POST /devices/{id}/bugreport: one report at a time in the whole process. The gate's permit is held
// until the report's last blocking worker is done, and given back on every path.

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {
namespace {

// The gate's permit; given back when its last holder lets go.
class GatePermit {
public:
    explicit GatePermit(std::shared_ptr<OnePermitGate> gate) : gate_(std::move(gate)) {}
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    ~GatePermit() { gate_->release(); }

private:
    std::shared_ptr<OnePermitGate> gate_;
};

std::unique_ptr<GatePermit> try_take_permit(const std::shared_ptr<OnePermitGate>& gate) {
    if (!gate || !gate->try_acquire()) return nullptr;
    return std::make_unique<GatePermit>(gate);
}

}  // namespace

boost::asio::awaitable<http::Response> handle_bug_report(ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto target = co_await require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());

    std::unique_ptr<GatePermit> permit = try_take_permit(state.bug_report_gate);
    if (!permit) co_return api_error_response(ApiError{409, std::string(diagnostics::kBugReportBusy)});
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) co_return api_error_response(ApiError{409, std::string(diagnostics::kAdbUnavailable)});

    Result<std::string> report = co_await diagnostics::collect_bug_report(
        *adb, target->serial, std::shared_ptr<GatePermit>(std::move(permit)), exchange.abandonment());
    if (!report) co_return diagnostics::diagnostic_failure_reply(report.error());
    co_return diagnostics::bug_report_reply(std::move(*report));
}

}  // namespace tolven::server
