#pragma once
// The one global log output: formatted lines (time, level, target, message) on standard output, each
// flushed; a level filter from TOLVEN_BRIDGE_LOG (comma-separated items: a level, or target=level);
// no colours when NO_COLOR is set to a non-empty value.

#include <optional>
#include <string>
#include <string_view>

namespace tolven::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

inline constexpr const char* kFilterVariable = "TOLVEN_BRIDGE_LOG";

// Reads the filter and colour settings and installs the output. A filter that cannot be parsed is
// reported on standard error, and then nothing is logged.
void install_from_environment();

// For tests: answers the parse error of a filter text, if any.
std::optional<std::string> check_filter(std::string_view text);
// For tests: whether a filter text lets this level of this target through.
bool filter_allows(std::string_view filter_text, Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

}  // namespace tolven::log
