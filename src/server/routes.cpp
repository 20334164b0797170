#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/server.hpp"

namespace tolven::server {

std::shared_ptr<const http::Router> build_router(ServerState state) {
    auto router = std::make_shared<http::Router>();
    const auto shared = std::make_shared<const ServerState>(std::move(state));
    // Each handler gets its own copy of the state; what the copies share lives behind shared handles.
    auto route = [&](const char* method, const char* path, Handler handler) {
        router->add(path, method, [shared, handler](http::Exchange& exchange) -> boost::asio::awaitable<http::Response> {
            ServerState copy = *shared;
            co_return co_await handler(std::move(copy), exchange);
        });
    };
    for (const auto& row : route_table()) route(row.method, row.path, row.handler);

    // The guard only reads the origins, which never change after start-up: it reads the router's own.
    router->set_middleware([shared](http::Exchange& exchange, const http::Handler& next)
                               -> boost::asio::awaitable<http::Response> {
        co_return co_await request_guard(shared->origins, exchange, next);
    });
    return router;
}

}  // namespace tolven::server
