/*
 * Sends one HTTP/1.1 request over a fresh TCP connection and gathers the reply under time limits
 * and a body cap. http_request starts run_request on a strand; that coroutine validates the
 * request, serialises it, connects, writes, reads heads until a final one arrives, then takes the
 * body in pieces. Failures travel as HttpError values, and an exception from below becomes one at
 * the outer call. The URL parser applies the same target check as the request validation, so a
 * target it returns passes there too.
 */
#include "http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <array>
#include <exception>
#include <optional>

#include "http/message.hpp"
#include "platform/tcp_socket.hpp"
#include "util/ipv4.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace tolven::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A reply head above this size is not a reply we can use.
constexpr std::uint32_t kReplyHeadLimit = 65536;
// What the read buffer may hold beyond the head: one network read.
constexpr std::size_t kReadBufferLimit = kReplyHeadLimit + 65536;
// The body is taken from the parser in pieces of this size.
constexpr std::size_t kBodyPieceSize = 16384;
constexpr std::uint16_t kDefaultHttpPort = 80;

// Makes each socket step return its error code as a value, so a timeout can be told from a broken
// connection. A thrown error would reach the catch in http_request and come out as BadReply with
// no status.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Header values may hold visible text, blanks, tabs and obs-text, never a line break or NUL.
bool is_field_value(std::string_view s) {
    // The cast matters where char is signed: a byte such as 0xE9 would be negative, fall below
    // 0x20 and be refused, though obs-text is allowed.
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\r' || u == '\n' || u == 0 || (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// Blanks, control characters and non-ASCII bytes must arrive percent-encoded: "/a%20b" passes, "/a
// b" does not. A blank would end the target early in the request line.
bool is_origin_form(std::string_view s) {
    if (s.empty() || s.front() != '/') return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F || u == '#';
    });
}

HttpError error(HttpErrorKind kind, std::string detail, unsigned status = 0) {
    return HttpError{kind, status, std::move(detail)};
}

// Returns the first fault found, or nothing. request_bytes copies these strings unescaped, so a
// line break let through here would start a header line of its own. An empty host passes, because
// default_host fills it in later.
std::optional<HttpError> check_request(const OutboundRequest& request) {
    if (!is_token(request.method)) return error(HttpErrorKind::InvalidRequest, "method");
    if (!is_origin_form(request.target)) return error(HttpErrorKind::InvalidRequest, "target");
    if (!is_field_value(request.host)) return error(HttpErrorKind::InvalidRequest, "host");
    for (const auto& h : request.headers) {
        if (!is_token(h.name) || !is_field_value(h.value))
            return error(HttpErrorKind::InvalidRequest, "header " + h.name);
        // request_bytes writes Host and Content-Length itself and sends the body unencoded, so a
        // caller's copy could contradict the real framing.
        if (text::equals_ascii_case_insensitive(h.name, "host") ||
            text::equals_ascii_case_insensitive(h.name, "content-length") ||
            text::equals_ascii_case_insensitive(h.name, "transfer-encoding"))
            return error(HttpErrorKind::InvalidRequest, "header " + h.name + " is the client's own");
    }
    if (request.port == 0) return error(HttpErrorKind::InvalidRequest, "port 0");
    return std::nullopt;
}

std::string default_host(const OutboundRequest& request) {
    std::string host = request.address.to_string();
    if (request.port != kDefaultHttpPort) host += ":" + std::to_string(request.port);
    return host;
}

std::string request_bytes(const OutboundRequest& request) {
    std::string out;
    out.reserve(128 + request.body.size());
    out += request.method;
    out += ' ';
    out += request.target;
    out += " HTTP/1.1\r\nHost: ";
    out += request.host.empty() ? default_host(request) : request.host;
    out += "\r\n";
    for (const auto& h : request.headers) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    // A POST with an empty body still says "Content-Length: 0", which tells the server that
    // nothing follows; a GET without a body sends no length.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        out += "Content-Length: ";
        out += std::to_string(request.body.size());
        out += "\r\n";
    }
    out += "\r\n";
    out += request.body;
    return out;
}

HttpErrorKind read_failure_kind(const boost::system::error_code& ec) {
    return ec == beast::error::timeout ? HttpErrorKind::TimedOut : HttpErrorKind::BadReply;
}

// Runs on a strand of its own: the stream's timer closes the socket from a handler of its own, which
// must never run beside the request's steps on another worker thread.
asio::awaitable<Result<HttpReply, HttpError>> run_request(OutboundRequest request) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const auto start = Clock::now();
    // Taken once as a point in time, so that successive steps share the total limit instead of
    // each starting it anew.
    const auto deadline = start + request.total_limit;
    if (auto bad = check_request(request)) co_return fail(std::move(*bad));
    const std::string bytes = request_bytes(request);

    beast::tcp_stream stream(executor);
    if (auto ec = platform::open_tcp_v4_socket(stream.socket()))
        co_return fail(error(HttpErrorKind::ConnectFailed, ec.message()));

    // The earlier limit wins: with the default 850 and 1500 ms the connect may take 850, but a
    // total limit of 500 ms cuts it off at 500.
    stream.expires_at(std::min(start + request.connect_limit, deadline));
    {
        auto [ec] = co_await stream.async_connect(tcp::endpoint(request.address, request.port), kNoThrow);
        if (ec == beast::error::timeout) co_return fail(error(HttpErrorKind::TimedOut, "connect"));
        if (ec) co_return fail(error(HttpErrorKind::ConnectFailed, ec.message()));
    }

    // Replaces the connect expiry, which would otherwise go on ticking through the write and the
    // reply. After a 100 ms connect, 1400 of the default 1500 ms remain.
    stream.expires_at(deadline);
    {
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), kNoThrow);
        (void)n;
        if (ec == beast::error::timeout) co_return fail(error(HttpErrorKind::TimedOut, "write"));
        if (ec) co_return fail(error(HttpErrorKind::ConnectFailed, "write: " + ec.message()));
    }

    // Lives outside the loop because one read may bring an interim reply together with the start
    // of the next head; the next parser carries on from the bytes left here.
    beast::flat_buffer buffer(kReadBufferLimit);
    std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
    unsigned status = 0;
    for (;;) {
        // A parser handles a single message, so each head gets a new one.
        parser.emplace();
        parser->header_limit(kReplyHeadLimit);
        parser->body_limit(boost::none);  // the cap is counted below, the same for every framing
        // A reply to HEAD may announce a Content-Length yet carries no body; without the skip, the
        // body loop would wait for bytes that never come.
        if (request.method == "HEAD") parser->skip(true);
        auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, *parser, kNoThrow);
        (void)n;
        if (ec) co_return fail(error(read_failure_kind(ec), "head: " + ec.message()));
        status = parser->get().result_int();
        if (status / 100 != 1) break;
        // An interim reply: 101 would switch protocols, which was never asked for.
        if (status == 101) co_return fail(error(HttpErrorKind::BadReply, "101 without an upgrade"));
    }

    HttpReply reply;
    reply.status = status;
    for (const auto& field : parser->get())
        reply.headers.push_back({std::string(field.name_string()), std::string(field.value())});

    std::array<char, kBodyPieceSize> piece;
    while (!parser->is_done()) {
        // Both fields are set again before each read, since the parser moves them forward as it
        // fills the piece.
        parser->get().body().data = piece.data();
        parser->get().body().size = piece.size();
        auto [ec, n] = co_await bhttp::async_read(stream, buffer, *parser, kNoThrow);
        (void)n;
        // Reports a full piece, not a failure: the bytes are kept and the loop hands over the
        // buffer again.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) co_return fail(error(read_failure_kind(ec), "body: " + ec.message(), status));
        // The parser leaves the unused space in size: with 6384 of 16384 left, 10000 bytes
        // arrived.
        const std::size_t got = piece.size() - parser->get().body().size;
        // Subtracting from the cap cannot wrap below zero, because the stored body is at most the
        // cap. With a cap of 262144 and 262000 held, 144 more bytes pass and 145 fail.
        if (got > request.body_cap - reply.body.size())  // the body held so far never exceeds the cap
            co_return fail(error(HttpErrorKind::BodyTooLarge, "body over the cap", status));
        reply.body.append(piece.data(), got);
    }
    co_return reply;
}

}  // namespace

// The view points into this reply's own header string, so it must not outlive the reply or a
// change to its headers.
std::optional<std::string_view> HttpReply::header(std::string_view name) const {
    for (const auto& h : headers)
        if (text::equals_ascii_case_insensitive(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

asio::awaitable<Result<HttpReply, HttpError>> http_request(asio::any_io_executor executor,
                                                           OutboundRequest request) {
    try {
        co_return co_await tasks::run_on(asio::make_strand(executor), run_request(std::move(request)));
    } catch (const std::exception& e) {
        co_return fail(error(HttpErrorKind::BadReply, e.what()));
    }
}

std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string plain;
    plain.reserve(user.size() + 1 + password.size());
    plain.append(user).append(":").append(password);
    // Sized for the padded output first, then cut to the count encode reports: "a:b" is 3 bytes
    // and becomes the 4 characters "YTpi".
    std::string encoded(beast::detail::base64::encoded_size(plain.size()), '\0');
    encoded.resize(beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
    return "Basic " + encoded;
}

std::optional<Ipv4HttpUrl> parse_ipv4_http_url(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() < kScheme.size() || !text::equals_ascii_case_insensitive(url.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    // Splitting here first keeps a ':' or '@' in the path or query from being taken for a port or
    // user info.
    const auto end_of_authority = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, end_of_authority);
    std::string_view rest = end_of_authority == std::string_view::npos ? std::string_view{} : url.substr(end_of_authority);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    Ipv4HttpUrl out;
    const auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        // Five digits at most keep v at 99999 or below, so the sum cannot overflow before the
        // range check. "00080" reads as 80; an empty port after the colon is refused.
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned v = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v == 0 || v > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(v);
    }
    const auto address = util::parse_dotted_ipv4(host);
    if (!address) return std::nullopt;
    out.address = *address;

    // The fragment never goes on the wire.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // The target must begin with "/", so a URL ending in ":8080?x=1#top" gives port 8080 and
    // target "/?x=1".
    if (rest.empty()) {
        out.target = "/";
    } else if (rest.front() == '?') {
        out.target = "/" + std::string(rest);
    } else {
        out.target = std::string(rest);
    }
    if (!is_origin_form(out.target)) return std::nullopt;
    return out;
}

}  // namespace tolven::http
