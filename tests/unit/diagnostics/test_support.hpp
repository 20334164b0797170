#pragma once
// Helpers of the diagnostics unit tests: child-process checks and a way to await one task on a private
// io_context.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace tolven::diagnostics_test {

using test_support::read_file;

// Gone, or a zombie that only init will reap.
inline bool process_ended(pid_t pid) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 300; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The task's result (which need not be default-constructible) once the context has run out of work.
template <class T>
T await_on_own_context(boost::asio::awaitable<T> task) {
    return test_support::run(std::move(task));
}

}  // namespace tolven::diagnostics_test
