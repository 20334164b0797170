#pragma once
// The name of the system the bridge was built for, as the health reply gives it.

namespace tolven::platform {

const char* platform_name();

}  // namespace tolven::platform
