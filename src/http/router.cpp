#include "http/router.hpp"

#include "util/text.hpp"

namespace tolven::http {
namespace {

// The views point into path, which must outlive them. "/a/" gives "a" and an empty segment, so it
// does not match a route added as "/a".
std::vector<std::string_view> path_segments(std::string_view path) {
    // The leading "/" opens the first segment; "/" alone is one empty segment.
    if (path.empty() || path.front() != '/') return {};
    return text::split(path.substr(1), '/');
}

Handler make_preflight_handler() {
    // The guard answers every preflight itself; this only stands in its place in the table.
    return [](Exchange&) -> boost::asio::awaitable<Response> { co_return empty_response(204); };
}

Handler make_method_mismatch_handler() {
    return [](Exchange&) -> boost::asio::awaitable<Response> { co_return empty_response(405); };
}


}  // namespace


// Decoding comes after the path was split, so an encoded slash cannot add a segment: "a%2Fb" is
// one capture and comes back as "a/b".
Result<std::string> Exchange::capture(std::string_view name) const {
    for (const auto& [key, raw] : captures_) {
        if (key != name) continue;
        std::string decoded = text::percent_decode(raw);
        if (!text::is_valid_utf8(decoded)) return fail("Invalid URL: Invalid UTF-8 in `" + key + "`");
        return decoded;
    }
    return fail("Invalid URL: missing capture `" + std::string(name) + "`");
}

boost::asio::awaitable<Result<std::string, BodyError>> Exchange::read_body(std::size_t limit) {
    // Set before the read so that a failed or partial read counts as well: serve_connection closes
    // the connection when a requested body was left unfinished.
    body_requested_ = true;
    co_return co_await body_reader_(limit);
}

void Router::add(std::string pattern, std::string method, Handler handler) {
    Route route;
    for (auto segment : path_segments(pattern)) route.segments.emplace_back(segment);
    route.method = std::move(method);
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

// Routes are tried in the order added and the first fit wins, so a literal path must be added
// before a capture pattern that also covers it. The method plays no part here. captures is written
// only on a match.
const Router::Route* Router::match(std::string_view path,
                                   std::vector<std::pair<std::string, std::string>>& captures) const {
    const auto segments = path_segments(path);
    for (const auto& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        std::vector<std::pair<std::string, std::string>> found;
        bool matched = true;
        for (std::size_t i = 0; i < segments.size() && matched; ++i) {
            const std::string& want = route.segments[i];
            // The length test leaves "{}" as literal text, since it has no name to capture under.
            if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
                // A capture takes one whole, non-empty segment.
                if (segments[i].empty()) matched = false;
                else found.emplace_back(want.substr(1, want.size() - 2), std::string(segments[i]));
            } else if (want != segments[i]) {
                matched = false;
            }
        }
        if (matched) {
            captures = std::move(found);
            return &route;
        }
    }
    return nullptr;
}

boost::asio::awaitable<Response> Router::dispatch(Exchange& exchange) const {
    std::vector<std::pair<std::string, std::string>> captures;
    const Route* route = match(exchange.request().path, captures);
    if (route == nullptr) co_return empty_response(404);
    exchange.set_captures(std::move(captures));

    const std::string& method = exchange.request().method;
    const bool is_get_route = route->method == "GET";
    // Pointed to, not copied: a request copies no handler.
    static const Handler preflight_handler = make_preflight_handler();
    static const Handler method_mismatch_handler = make_method_mismatch_handler();
    const Handler* next = nullptr;
    bool mismatch = false;
    if (method == "OPTIONS") {
        next = &preflight_handler;
    } else if (method == route->method || (is_get_route && method == "HEAD")) {
        next = &route->handler;
    } else {
        next = &method_mismatch_handler;
        mismatch = true;
    }

    // No co_await inside a conditional expression: g++ 12 miscompiles that.
    Response response;
    if (middleware_) response = co_await middleware_(exchange, *next);
    else response = co_await (*next)(exchange);
    if (mismatch && !response.headers.contains("allow"))
        response.headers.add("allow", is_get_route ? "GET,HEAD,OPTIONS" : "POST,OPTIONS");
    co_return response;
}

}  // namespace tolven::http
