#include "discovery/fetch.hpp"

#include "http/client.hpp"
#include "util/text.hpp"

namespace tolven::discovery {

boost::asio::awaitable<std::optional<std::string>> fetch_text(const DiscoveryHttpClient& client,
                                                              std::string_view url) {
    const auto parsed = http::parse_ipv4_http_url(url);
    if (!parsed) co_return std::nullopt;
    http::OutboundRequest request;
    request.method = "GET";
    request.address = parsed->address;
    request.port = parsed->port;
    request.target = parsed->target;
    request.connect_limit = client.connect_limit;
    request.total_limit = client.total_limit;
    request.body_cap = client.body_cap;
    auto reply = co_await http::http_request(client.executor, std::move(request));
    if (!reply) co_return std::nullopt;
    if (reply->status < 200 || reply->status > 299) co_return std::nullopt;
    if (!text::is_valid_utf8(reply->body)) co_return std::nullopt;
    co_return std::move(reply->body);
}

}  // namespace tolven::discovery
