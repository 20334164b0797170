/*
 * Changes the signal disposition for the whole process, every thread included.
 */
#include "platform/standard_streams.hpp"

#include <csignal>

namespace tolven::platform {

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tolven::platform
