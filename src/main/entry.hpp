#pragma once
// The process entry's pieces: the mode's error, its "Error: " line, and the two modes.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolven::entry {

inline constexpr const char* kDiscoverTvsSwitch = "--discover-tvs";

// A mode's failure: a message of the command-line mode, or the system error of the listener's bind.
using ModeError = std::variant<std::string, std::error_code>;
using ModeResult = Result<void, ModeError>;

// The error's debug description: a message in double quotes (with \" and \\), or the system error as
// Os { code: N, kind: Kind, message: "text" }.
std::string describe_mode_error(const ModeError& error);

// Reads the arguments (the program path first) and runs the chosen mode.
boost::asio::awaitable<ModeResult> run_entry(std::vector<std::string> args);

boost::asio::awaitable<Result<void, std::string>> run_tv_discovery_cli();

}  // namespace tolven::entry
