// POST "/discover": the body, the session, the checked request, one discovery, the JSON array.

#include "discovery/discovery.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/json_body.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {

boost::asio::awaitable<http::Response> handle_discover(ServerState state, http::Exchange& exchange) {
    auto request = co_await extract_json_body<records::DiscoveryRequest>(exchange);
    if (!request) co_return api_error_response(request.error());
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());

    auto found = co_await discovery::discover_for_request(std::move(request.value()));
    if (!found) co_return api_error_response(ApiError{400, std::move(found.error())});
    std::string body = records::new_reply_buffer();
    records::serialize_discovered_devices(body, *found);
    co_return http::json_response(std::move(body));
}

}  // namespace tolven::server
