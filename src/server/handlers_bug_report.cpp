// POST /devices/{id}/bugreport: one report at a time in the whole process. The gate's permit is held
// until the report's last blocking worker is done, and given back on every path.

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
    auto target = co_await require_device_target(state, exchange);
    if (!target) co_return std::move(target.error());

    std::unique_ptr<GatePermit> permit = try_take_permit(state.bug_report_gate);
    if (!permit) co_return api_error_response(ApiError{409, std::string(diagnostics::kBugReportBusy)});
    auto adb = require_pinned_adb(state);
    if (!adb) co_return api_error_response(adb.error());

    Result<std::string> report = co_await diagnostics::collect_bug_report(
        *adb, target->serial, std::shared_ptr<GatePermit>(std::move(permit)), exchange.abandonment());
    if (!report) co_return diagnostics::diagnostic_failure_reply(report.error());
    co_return diagnostics::bug_report_reply(std::move(*report));
}

}  // namespace tolven::server
