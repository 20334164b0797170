#pragma once
// Child processes with an exact argument vector and an exact environment. Standard input is the null
// device, standard output and standard error are drained side by side, and no descriptor of the bridge
// reaches the child (a long-lived adb server would otherwise keep our listener alive after we exit).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/abort_signal.hpp"
#include "util/result.hpp"

namespace tolven::platform {

struct EnvironmentVariable {
    std::string name;
    std::string value;
};

// What to start: the program by its path (never searched for in PATH), its arguments after argv[0],
// and the child's whole environment (nothing else is inherited).
struct ProcessCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<EnvironmentVariable> environment;
    // Windows: start without a console window (CREATE_NO_WINDOW). No meaning elsewhere.
    bool no_console_window = true;

    ProcessCommand& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
};

struct RunLimits {
    // When it passes before the child has exited, the child's whole process group is killed and the run
    // fails with TimedOut, without waiting for the pipes (a grandchild may still hold them).
    std::optional<std::chrono::milliseconds> time_limit;
    // Bytes kept per stream; the rest is still read (so the child never stalls) and dropped.
    std::size_t max_output_bytes = SIZE_MAX;
    // When triggered before the child has exited, the run kills the child's process group and fails with
    // Abandoned, like a time limit that passed early.
    std::shared_ptr<AbortSignal> abort = nullptr;
};

// A finished run. The output is the raw bytes; success is an exit code of 0 (death by a signal is a
// failure and leaves exit_code empty).
struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool success = false;
    std::optional<int> exit_code;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
};

struct ProcessFailure {
    enum class Kind {
        Start,     // the child could not be started (also: a NUL inside an argument or variable)
        Collect,   // its output or exit status could not be collected
        TimedOut,  // the time limit passed; the child's process group was killed
        Abandoned, // the abort signal came; the child's process group was killed
    };
    Kind kind = Kind::Start;
    std::string description;  // the system error's description, or "timed out"
};

inline constexpr std::string_view kTimedOutDescription = "timed out";
inline constexpr std::string_view kAbandonedDescription = "abandoned";

// Runs the command to its end on the calling thread (blocking). Callers on an I/O thread move it to the
// blocking pool (tasks::run_blocking).
Result<ProcessOutput, ProcessFailure> run_process(const ProcessCommand& command, const RunLimits& limits = {});

// The value of a variable of the bridge's own environment, when it is set.
std::optional<std::string> environment_variable(const std::string& name);

// The bridge's own process id.
std::uint32_t current_process_id();

}  // namespace tolven::platform
