#pragma once
// Keeps the bridge's sockets out of child processes (a long-lived adb server keeps every descriptor it
// inherits, and an inherited listener would hold the bridge's port after the bridge has gone).

#include <boost/asio/detail/socket_types.hpp>

namespace tolven::platform {

void set_close_on_exec(boost::asio::detail::socket_type socket);

}  // namespace tolven::platform

namespace tolven::platform {

// The listener's address-reuse setting: SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on Windows.
void set_listener_reuse(boost::asio::detail::socket_type socket);

}  // namespace tolven::platform
