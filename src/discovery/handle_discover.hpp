#pragma once
// POST "/discover": the body, the session, the checked request, one discovery, the JSON array.

#include <boost/asio/awaitable.hpp>

#include "http/router.hpp"
#include "server/state.hpp"

namespace tolven::discovery {

boost::asio::awaitable<http::Response> handle_discover(server::ServerState state, http::Exchange& exchange);

}  // namespace tolven::discovery
