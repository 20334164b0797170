#include "discovery/handle_discover.hpp"

#include "discovery/handler.hpp"
#include "server/guard.hpp"
#include "server/json_body.hpp"
#include "server/session_guards.hpp"

namespace tolven::discovery {

boost::asio::awaitable<http::Response> handle_discover(server::ServerState state, http::Exchange& exchange) {
    auto request = co_await server::extract_json_body<records::DiscoveryRequest>(exchange);
    if (!request) co_return std::move(request.error());
    if (auto session = server::require_session(exchange.headers(), state); !session)
        co_return server::api_error_response(session.error());

    auto found = co_await discover_for_request(std::move(request.value()));
    if (!found) co_return server::api_error_response(server::ApiError{found.error().status, found.error().message});
    std::string body = records::new_reply_buffer();
    records::serialize_discovered_devices(body, *found);
    co_return http::json_response(std::move(body));
}

}  // namespace tolven::discovery
