// POST /openccu/catalog.

#include "json/writer.hpp"
#include "openccu/openccu.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/json_body.hpp"
#include "server/session_guards.hpp"

namespace tolven::server {

boost::asio::awaitable<http::Response> handle_openccu_catalog(ServerState state, http::Exchange& exchange) {
    auto request = co_await extract_json_body<records::OpenccuRequest>(exchange);
    if (!request) co_return std::move(request.error());
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());

    // The import runs as a task of its own and bounds its own time; a client that goes away does not
    // stop it, so its logout still follows.
    auto outcome = co_await openccu::openccu_catalog_outcome(std::move(request).value());
    if (!outcome) co_return api_error_response(ApiError{400, std::move(outcome).error()});
    co_return http::json_response(json::to_string(*outcome));
}

}  // namespace tolven::server
