#pragma once
// The request guard in front of every routed request: the Host rule, the Origin rule, the CORS
// preflight and the CORS headers of accepted origins. Session tokens are the handlers' business.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "server/api_error.hpp"
#include "server/origin_policy.hpp"
#include "util/result.hpp"

namespace tolven::server {

inline constexpr std::string_view kListenAddress = "127.0.0.1:38950";

Result<void, ApiError> check_host(std::string_view host);
bool wants_private_network_access(const http::Headers& headers);
Result<void, ApiError> check_preflight_request(const http::Headers& headers);
http::Response cors_response(unsigned status, const std::string& origin, bool private_network);
void apply_cors_headers(http::Headers& headers, const std::string& origin, bool private_network);

// The reply of an ApiError: its status, text/plain, the message as the whole body.
http::Response api_error_response(const ApiError& error);

boost::asio::awaitable<http::Response> request_guard(const OriginPolicy& origins, http::Exchange& exchange,
                                                     const http::Handler& next);

}  // namespace tolven::server
