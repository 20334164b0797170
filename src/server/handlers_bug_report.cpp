// POST /devices/{id}/bugreport: one report at a time in the whole process, adb writing into a fresh
// private directory under the 600-second limit, the file read back on a blocking worker, checked to be
// a ZIP archive and sent unchanged. The directory is removed and the gate given back on every path.

#include <exception>
#include <system_error>

#include "adb_runtime/adb_runtime.hpp"
#include "diagnostics/diagnostics.hpp"
#include "server/guard.hpp"
#include "server/session_guards.hpp"
#include "util/file.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace tolven::diagnostics {
namespace {

// The gate's permit; given back when its last holder lets go.
class GatePermit {
public:
    explicit GatePermit(std::shared_ptr<server::OnePermitGate> gate) : gate_(std::move(gate)) {}
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    ~GatePermit() { gate_->release(); }

private:
    std::shared_ptr<server::OnePermitGate> gate_;
};

std::unique_ptr<GatePermit> try_take_permit(const std::shared_ptr<server::OnePermitGate>& gate) {
    if (!gate || !gate->try_acquire()) return nullptr;
    return std::make_unique<GatePermit>(gate);
}

// What one report holds while it runs. The directory is declared last, so it goes before the permit.
struct ReportHold {
    std::unique_ptr<GatePermit> permit;
    ReportDir dir;
};

Result<std::string> read_report_file(const std::filesystem::path& file) {
    auto read = util::read_whole_file(file);
    if (!read) return fail(std::string(kBugReportReadFailed) + read.error().message());
    return std::move(read.value());
}

std::string collection_failure(const platform::ProcessFailure& failure) {
    if (failure.kind == platform::ProcessFailure::Kind::TimedOut) return std::string(kBugReportTimedOut);
    return std::string(kBugReportRunFailed) + failure.description;
}

}  // namespace

boost::asio::awaitable<http::Response> handle_bug_report(server::ServerState state, http::Exchange& exchange) {
    auto path_id = exchange.capture("id");
    if (!path_id) co_return http::text_response(400, path_id.error());
    auto target = co_await server::require_session_and_target(state, exchange.headers(), *path_id);
    if (!target) co_return std::move(target.error());

    std::unique_ptr<GatePermit> permit = try_take_permit(state.bug_report_gate);
    if (!permit) co_return server::api_error_response(server::ApiError{409, std::string(kBugReportBusy)});
    auto adb = adb_runtime::resolve_pinned_adb(state.location);
    if (!adb) co_return server::api_error_response(server::ApiError{409, std::string(kAdbUnavailable)});
    auto dir = create_report_dir();
    if (!dir) co_return diagnostic_failure_reply(dir.error());

    // Shared with the blocking workers: whoever lets go last removes the directory and frees the gate.
    auto hold = std::make_shared<ReportHold>(ReportHold{std::move(permit), std::move(*dir)});
    const std::filesystem::path report_file = hold->dir.report_file();
    platform::ProcessCommand command = adb_bugreport_command(*adb, target->serial, report_file);

    std::optional<std::string> failure;
    std::string bytes;
    TimedRunResult run = co_await run_with_time_limit(std::move(command), kBugReportTimeLimit, hold, exchange.abandonment());
    if (!run) {
        failure = collection_failure(run.error());
    } else if (!run->success) {
        failure = std::string(kBugReportFailed) + std::string(text::trim(text::from_utf8_lossy(run->stderr_bytes)));
    } else {
        auto read = [report_file, keep = std::shared_ptr<ReportHold>(hold)]() mutable {
            const std::shared_ptr<ReportHold> held = std::move(keep);
            return std::optional<Result<std::string>>(read_report_file(report_file));
        };
        std::optional<Result<std::string>> read_result;
        try {
            read_result = co_await runtime::run_blocking(std::move(read));
        } catch (const std::exception& error) {
            failure = std::string(kBugReportTaskFailed) + error.what();
        }
        if (read_result && !*read_result) {
            failure = std::move(*read_result).error();
        } else if (read_result) {
            bytes = std::move(**read_result);
            if (!is_zip_archive(bytes)) failure = std::string(kBugReportNotZip);
        }
    }

    hold->dir.remove();
    http::Response reply = failure ? diagnostic_failure_reply(*failure) : bug_report_reply(std::move(bytes));
    hold.reset();
    co_return reply;
}

}  // namespace tolven::diagnostics
