// The timed adb runs: the blocking child-process run moved to a blocking worker, so the handler's task
// waits without holding an I/O worker.

#include <exception>

#include "diagnostics/diagnostics.hpp"
#include "util/tasks.hpp"

namespace tolven::diagnostics {

boost::asio::awaitable<TimedRunResult> run_with_time_limit(platform::ProcessCommand command,
                                                           std::chrono::milliseconds limit,
                                                           std::shared_ptr<void> keep_alive,
                                                           std::shared_ptr<platform::AbortSignal> abandoned) {
    auto work = [command = std::move(command), limit, keep_alive = std::move(keep_alive),
                 abandoned = std::move(abandoned)]() mutable -> TimedRunResult {
        // Dropped when this call returns, before the awaiting handler resumes.
        const std::shared_ptr<void> held = std::move(keep_alive);
        try {
            platform::RunLimits limits;
            limits.time_limit = limit;
            limits.abort = std::move(abandoned);
            return platform::run_process(command, limits);
        } catch (const std::exception& error) {
            return TimedRunResult(fail(platform::ProcessFailure{platform::ProcessFailure::Kind::Collect, error.what()}));
        }
    };
    co_return co_await tasks::run_blocking(std::move(work));
}

}  // namespace tolven::diagnostics
