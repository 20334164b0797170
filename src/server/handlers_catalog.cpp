// POST /symcon/catalog and POST /openccu/catalog.

#include "json/writer.hpp"
#include "openccu/openccu.hpp"
#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/json_body.hpp"
#include "server/session_guards.hpp"
#include "symcon/symcon.hpp"

namespace tolven::server {
namespace {

template <class Request>
using CatalogImport = boost::asio::awaitable<Result<json::Value, std::string>> (*)(Request);

// The body, then the session, then the import. The import runs as a task of its own and bounds its own
// time; a client that goes away does not stop it, so an OpenCCU logout still follows.
template <class Request>
boost::asio::awaitable<http::Response> answer_catalog(ServerState state, http::Exchange& exchange,
                                                      CatalogImport<Request> import) {
    auto request = co_await extract_json_body<Request>(exchange);
    if (!request) co_return api_error_response(request.error());
    if (auto session = require_session(exchange.headers(), state); !session)
        co_return api_error_response(session.error());

    auto outcome = co_await import(std::move(request).value());
    if (!outcome) co_return api_error_response(ApiError{400, std::move(outcome).error()});
    co_return http::json_response(json::to_string(*outcome));
}

}  // namespace

boost::asio::awaitable<http::Response> handle_symcon_catalog(ServerState state, http::Exchange& exchange) {
    co_return co_await answer_catalog<records::SymconRequest>(std::move(state), exchange,
                                                              symcon::symcon_catalog_outcome);
}

boost::asio::awaitable<http::Response> handle_openccu_catalog(ServerState state, http::Exchange& exchange) {
    co_return co_await answer_catalog<records::OpenccuRequest>(std::move(state), exchange,
                                                               openccu::openccu_catalog_outcome);
}

}  // namespace tolven::server
