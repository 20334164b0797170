// Process entry: builds the runtime, runs the chosen mode, and turns its result into the exit code.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "main/entry.hpp"
#include "platform/standard_streams.hpp"
#include "util/runtime.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBrokenInvariant = 101;

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Blocking workers may sit in calls that cannot be cancelled (a name look-up, a hung child's pipe);
    // the process ends without waiting for them.
    std::_Exit(code);
}

void run_worker(boost::asio::io_context& io, const char* name) {
    tolven::runtime::set_thread_name(name);
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            tolven::runtime::report_exception(std::current_exception(), std::source_location::current());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away mid-write must cost one connection, not the process; output leaves as bytes.
    tolven::platform::prepare_standard_streams();
    tolven::runtime::set_thread_name("main");

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::optional<boost::asio::io_context> io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running;
    std::vector<std::thread> threads;
    try {
        io.emplace(static_cast<int>(workers));
        // Workers must not stop for lack of work before the entry body has posted any.
        keep_running.emplace(io->get_executor());
        threads.reserve(workers);
        for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { run_worker(*io, "bridge-worker"); });
    } catch (const std::exception& e) {
        tolven::runtime::report_broken_invariant(std::string("Failed building the Runtime: ") + e.what());
        finish(kExitBrokenInvariant);
    }

    std::optional<tolven::entry::ModeResult> result;
    std::exception_ptr broken;
    boost::asio::co_spawn(*io, tolven::entry::run_entry(std::move(args)),
                          [&](std::exception_ptr error, tolven::entry::ModeResult r) {
                              if (error) broken = error;
                              else result.emplace(std::move(r));
                              io->stop();
                          });
    run_worker(*io, "main");

    if (broken) {
        tolven::runtime::report_exception(broken, std::source_location::current());
        finish(kExitBrokenInvariant);
    }
    if (result && !result->ok()) {
        const std::string line = "Error: " + tolven::entry::describe_mode_error(result->error()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        finish(kExitFailure);
    }
    finish(0);
}
