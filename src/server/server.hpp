#pragma once
// The server mode: log output, listener, platform-tools location, shared state, device monitor, the one
// INFO line, route table, serving.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <system_error>

#include "http/router.hpp"
#include "server/state.hpp"
#include "util/result.hpp"

namespace tolven::server {

inline constexpr const char* kServerLogTarget = "tolven_bridge::server";
inline constexpr const char* kListeningMessage = "Tolven Bridge listening on http://";

// Answers only when the listener cannot be bound; otherwise serves until the process ends.
boost::asio::awaitable<Result<void, std::error_code>> run_server();

void log_listening();

// The route table with the request guard in front of every route.
std::shared_ptr<const http::Router> build_router(ServerState state);

}  // namespace tolven::server
