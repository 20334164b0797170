/*
 * Returns a string literal, valid for the whole run.
 */
#include "platform/platform_name.hpp"

namespace tolven::platform {

const char* platform_name() { return "linux"; }

}  // namespace tolven::platform
