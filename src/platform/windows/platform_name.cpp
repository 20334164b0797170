#include "platform/platform_name.hpp"

namespace tolven::platform {

const char* platform_name() { return "windows"; }

}  // namespace tolven::platform
