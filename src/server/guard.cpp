#include "server/guard.hpp"

#include "util/text.hpp"

namespace tolven::server {
namespace {

constexpr std::string_view kForbiddenHost = "Forbidden bridge host";
constexpr std::string_view kForbiddenMethod = "Forbidden bridge CORS method";
constexpr std::string_view kForbiddenHeader = "Forbidden bridge CORS header";

ApiError forbidden(std::string_view message) { return ApiError{403, std::string(message)}; }

}  // namespace

Result<void, ApiError> check_host(std::string_view host) {
    if (!text::equals_ascii_case_insensitive(text::trim(host), kListenAddress)) return fail(forbidden(kForbiddenHost));
    return {};
}

bool wants_private_network_access(const http::Headers& headers) {
    auto value = http::visible_header(headers, "access-control-request-private-network");
    return value && text::equals_ascii_case_insensitive(text::trim(*value), "true");
}

Result<void, ApiError> check_preflight_request(const http::Headers& headers) {
    // A preflight that names no method passes this step, and the same goes for the header list
    // below.
    if (auto method = http::visible_header(headers, "access-control-request-method")) {
        const std::string upper = text::to_ascii_upper(text::trim(*method));
        if (upper != "GET" && upper != "POST" && upper != "OPTIONS") return fail(forbidden(kForbiddenMethod));
    }
    if (auto requested = http::visible_header(headers, "access-control-request-headers")) {
        for (auto piece : text::split(*requested, ',')) {
            const std::string name = text::to_ascii_lower(text::trim(piece));
            // Blank pieces are tolerated: "Content-Type, , Authorization" passes, while
            // "Content-Type, X-Test" is refused at its second piece.
            if (name.empty()) continue;
            if (name != "content-type" && name != "authorization") return fail(forbidden(kForbiddenHeader));
        }
    }
    return {};
}

void apply_cors_headers(http::Headers& headers, const std::string& origin, bool private_network) {
    headers.reserve(headers.all().size() + 6);
    headers.set("access-control-allow-origin", origin);
    headers.set("access-control-allow-methods", "GET, POST, OPTIONS");
    headers.set("access-control-allow-headers", "Authorization, Content-Type");
    headers.set("access-control-max-age", "600");
    headers.set("vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    if (private_network) headers.set("access-control-allow-private-network", "true");
}

http::Response cors_response(unsigned status, const std::string& origin, bool private_network) {
    http::Response response = http::empty_response(status);
    apply_cors_headers(response.headers, origin, private_network);
    return response;
}

http::Response api_error_response(const ApiError& error) { return http::text_response(error.status, error.message); }

boost::asio::awaitable<http::Response> request_guard(const OriginPolicy& origins, http::Exchange& exchange,
                                                     const http::Handler& next) {
    const http::Headers& headers = exchange.headers();
    // An invisible Host counts as the empty text, which is refused like any other wrong Host.
    const std::string_view host = http::visible_header(headers, "host").value_or(std::string_view());
    if (auto checked = check_host(host); !checked) co_return api_error_response(checked.error());

    // Stays empty when no Origin is visible; such a request still goes on but gets no CORS
    // headers. It owns its text, so it remains valid while the handler is awaited.
    std::optional<std::string> origin;
    if (const auto origin_header = http::visible_header(headers, "origin")) {
        auto accepted = check_origin(origins, origin_header);
        // A header that is present but blank also ends here, because check_origin treats it as
        // missing.
        if (!accepted) co_return api_error_response(accepted.error());
        origin = std::move(accepted.value());
    }

    // A preflight is answered here; the route's own OPTIONS handler never runs.
    if (exchange.request().method == "OPTIONS") {
        if (auto preflight = check_preflight_request(headers); !preflight)
            co_return api_error_response(preflight.error());
        // Without an origin there is nobody to grant access to, so the 204 goes out bare.
        if (!origin) co_return http::empty_response(204);
        co_return cors_response(204, *origin, wants_private_network_access(headers));
    }

    http::Response response = co_await next(exchange);
    // The flag is false because the private network grant is given only in the preflight answer
    // above.
    if (origin) apply_cors_headers(response.headers, *origin, false);
    co_return response;
}

}  // namespace tolven::server
