/*
 * Turns an error code into the system's text or into a fixed kind name, without keeping any state.
 */
#include "platform/system_error.hpp"

#include <cerrno>

namespace tolven::platform {

std::string system_error_message(const std::error_code& error) { return error.message(); }

const char* system_error_kind(const std::error_code& error) {
    // Only the number is compared, not the category, so the code must carry an errno value.
    switch (error.value()) {
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ECONNREFUSED: return "ConnectionRefused";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case EMFILE:
        case ENFILE: return "Uncategorized";
        default: return "Other";
    }
}

}  // namespace tolven::platform
