// Process entry: builds the runtime, runs the chosen mode, and turns its result into the exit code.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "main/entry.hpp"
#include "platform/runtime_resources.hpp"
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

    // Before any thread starts, so that every thread shares the few arenas.
    tolven::platform::bound_allocator_memory();
    // One I/O worker per CPU the process may run on, each one thread with a context of its own; the main
    // thread is the first of them.
    const unsigned workers = tolven::platform::usable_cpu_count();
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<boost::asio::io_context*> context_list;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running;
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < workers; ++i) {
            contexts.push_back(std::make_unique<boost::asio::io_context>(1));
            context_list.push_back(contexts.back().get());
            // Workers must not stop for lack of work before the entry body has posted any.
            keep_running.push_back(boost::asio::make_work_guard(*contexts.back()));
            // Its reactor and the reactor's descriptors are made now, not by the first connection it serves.
            boost::asio::steady_timer make_reactor(*contexts.back());
        }
        tolven::runtime::set_io_contexts(context_list);
        threads.reserve(workers);
        for (unsigned i = 1; i < workers; ++i)
            threads.emplace_back([context = contexts[i].get()] { run_worker(*context, "bridge-worker"); });
    } catch (const std::exception& e) {
        tolven::runtime::report_broken_invariant(std::string("Failed building the Runtime: ") + e.what());
        finish(kExitBrokenInvariant);
    }
    boost::asio::io_context* io = contexts.front().get();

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
