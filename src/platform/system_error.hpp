#pragma once
// Errors of the system in words. On Windows the C++ library names only the C library's errno values, so
// the texts of Win32 and Windows-sockets codes come from the system itself.

#include <string>
#include <system_error>

namespace tolven::platform {

// The system's own text for an error of the system category; other categories describe themselves.
std::string system_error_message(const std::error_code& error);

// The kind by which the failures of a bind are told apart: "AddrInUse", "AddrNotAvailable",
// "PermissionDenied", "ConnectionRefused", "InvalidInput", "OutOfMemory", "Uncategorized" or "Other".
const char* system_error_kind(const std::error_code& error);

}  // namespace tolven::platform
