#pragma once
// The route table mechanism: exact paths with one-segment captures in braces, one method per path,
// OPTIONS on every path, HEAD on GET paths, a middleware in front of every matched route, a plain 404
// for every other path and 405 with an Allow header for a method the path does not answer.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "platform/abort_signal.hpp"
#include "util/result.hpp"

namespace tolven::http {

// Why a body could not be read in full.
struct BodyError {
    bool too_large = false;  // more than the limit
    std::string message;     // the connection error's text otherwise
};

using BodyReader = std::function<boost::asio::awaitable<Result<std::string, BodyError>>(std::size_t limit)>;

// One request on its way through the router: the request, its path captures and its unread body.
class Exchange {
public:
    Exchange(Request request, BodyReader body_reader)
        : request_(std::move(request)), body_reader_(std::move(body_reader)) {}

    const Request& request() const { return request_; }
    const Headers& headers() const { return request_.headers; }

    // The capture percent-decoded; "Invalid URL: Invalid UTF-8 in `name`" when it is not UTF-8.
    Result<std::string> capture(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& raw_captures() const { return captures_; }
    void set_captures(std::vector<std::pair<std::string, std::string>> captures) { captures_ = std::move(captures); }

    // Reads the whole body, at most limit bytes. Only routes that take a body call it.
    boost::asio::awaitable<Result<std::string, BodyError>> read_body(std::size_t limit);
    bool body_requested() const { return body_requested_; }

    // A signal that is triggered when the client goes away before its reply; the connection is watched
    // from the first call on. Null when nothing can watch (an exchange made by a test).
    using AbandonWatch = std::function<std::shared_ptr<platform::AbortSignal>()>;
    void set_abandon_watch(AbandonWatch watch) { abandon_watch_ = std::move(watch); }
    std::shared_ptr<platform::AbortSignal> abandonment() { return abandon_watch_ ? abandon_watch_() : nullptr; }

private:
    Request request_;
    BodyReader body_reader_;
    std::vector<std::pair<std::string, std::string>> captures_;
    bool body_requested_ = false;
    AbandonWatch abandon_watch_;
};

using Handler = std::function<boost::asio::awaitable<Response>(Exchange&)>;
// Runs in front of a matched route; next is the route's handler or its method-mismatch reply.
using Middleware = std::function<boost::asio::awaitable<Response>(Exchange&, const Handler& next)>;

class Router {
public:
    // method is "GET" or "POST"; a GET path also answers HEAD.
    void add(std::string pattern, std::string method, Handler handler);
    void set_middleware(Middleware middleware) { middleware_ = std::move(middleware); }

    boost::asio::awaitable<Response> dispatch(Exchange& exchange) const;

private:
    struct Route {
        std::vector<std::string> segments;  // "{name}" marks a capture
        std::string method;
        Handler handler;
    };
    const Route* match(std::string_view path, std::vector<std::pair<std::string, std::string>>& captures) const;

    std::vector<Route> routes_;
    Middleware middleware_;
};

}  // namespace tolven::http
