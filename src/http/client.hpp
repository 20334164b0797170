#pragma once
// The outbound HTTP/1.1 client of discovery and of the catalog imports. One request per connection,
// to an IPv4 address the caller has already parsed: it never resolves a name, never consults a proxy
// (whatever the environment says), never follows a redirect (a 3xx is just a reply) and sends no
// header of its own beyond what HTTP/1.1 needs (Host; Content-Length when there is a body).
// Interim 1xx replies are skipped. Limits: a connect limit, a total limit (one deadline taken when the
// request starts, covering connect, write and the whole reply), and a body cap counted here, the same
// way for length-delimited, chunked and close-delimited bodies (a body of exactly the cap passes).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolven::http {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

struct OutboundRequest {
    std::string method = "GET";
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 80;
    // Origin form: the path with its query, beginning with "/".
    std::string target = "/";
    // The Host header value. Empty: the address in dotted decimal, then ":" and the port unless it is 80.
    std::string host;
    // Sent as given, after Host (for example Authorization, Content-Type). Must not repeat Host or
    // Content-Length; a name or value with CR, LF or NUL makes the request invalid.
    std::vector<HttpHeader> headers;
    // Sent with a Content-Length when not empty, or whenever the method is POST or PUT.
    std::string body;
    std::chrono::milliseconds connect_limit{850};
    std::chrono::milliseconds total_limit{1500};
    std::size_t body_cap = 262144;
};

struct HttpReply {
    unsigned status = 0;
    // In the order received; names as the peer wrote them.
    std::vector<HttpHeader> headers;
    std::string body;

    // The first header with that name (ASCII case ignored), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpErrorKind {
    InvalidRequest,  // the request cannot be sent (bad method, target, header text)
    ConnectFailed,   // refused, unreachable, or the connection failed before any reply byte was sent
    TimedOut,        // the connect limit or the total limit passed
    BodyTooLarge,    // the reply body grew past body_cap
    BadReply,        // not a well-formed HTTP/1.x reply, or the connection broke while reading it
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::BadReply;
    // The final status when the reply head had been read before the failure (a timeout or an oversize
    // body after the head), otherwise 0. Lets a caller judge 401/403 before the body, as its peer meant.
    unsigned status = 0;
    // A short technical description, for logs and tests only; never shown to the web app.
    std::string detail;
};

// Sends one request and reads its final reply. Runs entirely on async operations of the executor;
// a failure is a value, never an exception.
boost::asio::awaitable<Result<HttpReply, HttpError>> http_request(boost::asio::any_io_executor executor,
                                                                  OutboundRequest request);

// "Basic " and the base64 of "user:password" (RFC 7617), the Authorization header value.
std::string basic_authorization(std::string_view user, std::string_view password);

// A URL of the form http://a.b.c.d[:port][/path[?query]] whose host is an IPv4 address in dotted
// decimal (four octets 0..255, no leading zeros). Anything else (a name, https, user info, a fragment
// only, spaces) does not parse: the client never resolves names.
struct Ipv4HttpUrl {
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 80;
    std::string target = "/";

    bool operator==(const Ipv4HttpUrl&) const = default;
};
std::optional<Ipv4HttpUrl> parse_ipv4_http_url(std::string_view url);

}  // namespace tolven::http
