#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>

#include "http/framing.hpp"
#include "platform/fd.hpp"
#include "platform/utc_time.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace tolven::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::use_awaitable;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyChunk = 16 * 1024;
// One read takes what the buffer has room for, from 512 bytes up to 16 KiB.
constexpr std::size_t kLeastRead = 512;
constexpr std::size_t kMostRead = 16 * 1024;
// A body the route did not read is drained up to this much to keep the connection; beyond, it closes.
constexpr std::size_t kDrainLimit = 2 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The date header's value, formatted once a second per thread rather than once a reply.
void append_http_date(std::string& out) {
    thread_local std::time_t formatted_at = -1;
    thread_local char text[64] = {};
    const std::time_t now = std::time(nullptr);
    if (now != formatted_at) {
        const std::tm tm = platform::utc_calendar_time(now);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        formatted_at = now;
    }
    out += text;
}

void split_target(Request& request) {
    std::string_view target = request.target;
    // absolute-form: keep only the path and query
    if (text::starts_with_ascii_case_insensitive(target, "http://") ||
        text::starts_with_ascii_case_insensitive(target, "https://")) {
        const std::size_t scheme_end = target.find("//") + 2;
        const std::size_t path_start = target.find_first_of("/?", scheme_end);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
        if (!target.empty() && target.front() == '?') {
            request.path = "/";
            request.query = std::string(target.substr(1));
            return;
        }
    }
    const std::size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
}

bool wants_keep_alive(const Request& request) {
    const std::string* connection = request.headers.first("connection");
    const auto has_token = [&](std::string_view token) {
        if (connection == nullptr) return false;
        for (auto piece : text::split(*connection, ','))
            if (text::equals_ascii_case_insensitive(text::trim_blanks(piece), token)) return true;
        return false;
    };
    if (request.version >= 11) return !has_token("close");
    return has_token("keep-alive");
}

bool expects_continue(const Request& request) {
    const std::string* expect = request.headers.first("expect");
    return request.version >= 11 && expect != nullptr &&
           text::equals_ascii_case_insensitive(text::trim_blanks(*expect), "100-continue");
}

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Writes all of the bytes within the write limit.
template <class Stream>
asio::awaitable<beast::error_code> write_all(Stream& stream, std::string_view bytes) {
    stream.expires_after(kWriteTimeout);
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(use_awaitable));
    (void)written;
    co_return ec;
}

// Whether the client of a request still waits for its reply, watched only when a handler asks.
struct PeerWatch {
    std::shared_ptr<platform::AbortSignal> signal;
    bool done = false;  // the reply is built: what the watch sees from now on is no longer its business
};

// Waits until the connection turns readable: an end of stream or an error means the client has gone; a
// byte of a pipelined next request means it is still there.
template <class Socket>
asio::awaitable<void> watch_peer(Socket& socket, std::shared_ptr<PeerWatch> watch) {
    auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(use_awaitable));
    if (watch->done) co_return;
    if (!ec) {
        char byte = 0;
        beast::error_code peek_error;
        if (socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, peek_error) > 0) co_return;
    }
    watch->signal->trigger();
}

std::size_t read_size(const beast::flat_buffer& buffer) {
    return std::clamp(buffer.capacity() - buffer.size(), kLeastRead, kMostRead);
}

// True when a line of the head ends otherwise than with CR LF (a lone LF, or a CR before anything but
// LF). The parser refuses such a head, and its CR LF CR LF end may never come.
bool has_bare_line_end(std::string_view head) {
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return true;
        if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] != '\n') return true;
    }
    return false;
}

// Reads until the buffer holds a whole request head, so that its framing is checked before the parser
// sees it. The errors are the parser's: end_of_stream before any byte, partial_message for a head cut
// short, header_limit past the head limit, bad_line_ending for a line that does not end in CR LF.
template <class Stream>
asio::awaitable<beast::error_code> read_head(Stream& stream, beast::flat_buffer& buffer,
                                             std::size_t& head_size) {
    for (;;) {
        const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (const std::size_t end = held.substr(0, kHeaderLimit).find("\r\n\r\n"); end != std::string_view::npos) {
            head_size = end + 4;
            co_return beast::error_code{};
        }
        if (has_bare_line_end(held.substr(0, kHeaderLimit))) co_return bhttp::error::bad_line_ending;
        if (held.size() >= kHeaderLimit) co_return bhttp::error::header_limit;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(read_size(buffer)), asio::as_tuple(use_awaitable));
        buffer.commit(n);
        if (ec == asio::error::eof)
            co_return buffer.size() == 0 ? bhttp::error::end_of_stream : bhttp::error::partial_message;
        if (ec) co_return ec;
    }
}

// Puts the checked head back in the buffer in place of the head that came.
void replace_head(beast::flat_buffer& buffer, std::size_t head_size, std::string_view head) {
    std::memcpy(static_cast<char*>(buffer.data().data()) + (head_size - head.size()), head.data(), head.size());
    buffer.consume(head_size - head.size());
}

// What the read of one body keeps beside the parser.
struct BodyFraming {
    std::uint64_t chunk_left = 0;   // bytes of the current chunk's data still to come
    std::size_t trailer_limit = 0;  // what the head left of its limit for the trailers
    bool broken = false;            // the body broke its framing or its bounds
};

// Reads a request head and gives it to the parser once its framing is checked: no body of unknown
// length, nor one that Content-Length and Transfer-Encoding would frame apart.
template <class Stream>
asio::awaitable<beast::error_code> read_request_head(Stream& stream, beast::flat_buffer& buffer,
                                                     Parser& parser, HeadFraming& framing,
                                                     BodyFraming& body_framing) {
    std::size_t head_size = 0;
    if (auto ec = co_await read_head(stream, buffer, head_size)) co_return ec;
    framing = check_head_framing(std::string_view(static_cast<const char*>(buffer.data().data()), head_size));
    if (framing.refused) co_return bhttp::error::bad_transfer_encoding;
    body_framing.trailer_limit = kHeaderLimit - head_size;
    if (framing.length_dropped) {
        replace_head(buffer, head_size, framing.head);
        head_size = framing.head.size();
    }
    // The whole head is in the buffer: the parser takes it in one step.
    beast::error_code ec;
    const std::size_t used = parser.put(asio::buffer(buffer.data().data(), head_size), ec);
    if (!ec && !parser.is_header_done()) ec = bhttp::error::partial_message;
    if (!ec && parser.chunked() != framing.chunked) ec = bhttp::error::bad_transfer_encoding;
    if (!ec) buffer.consume(used);  // a broken head stays, so that it is answered
    co_return ec;
}

// Feeds the parser until its body buffer is full or the message ends, one bounded read at a time.
// While a chunked body waits for a chunk-size line or the trailers, the bytes held back stay within
// their bounds, so the buffer never holds more than those plus one read.
template <class Stream>
asio::awaitable<beast::error_code> read_body_part(Stream& stream, beast::flat_buffer& buffer,
                                                  Parser& parser, BodyFraming& framing) {
    for (;;) {
        if (buffer.size() != 0) {
            const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (parser.chunked() && framing.chunk_left == 0 &&
                !chunk_wait_within_bounds(held, framing.trailer_limit))
                co_return bhttp::error::bad_chunk;
            const std::size_t room = parser.get().body().size;
            beast::error_code ec;
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            framing.chunk_left -= std::min<std::uint64_t>(framing.chunk_left, room - parser.get().body().size);
            if (ec == bhttp::error::need_buffer || parser.is_done()) co_return beast::error_code{};
            if (ec && ec != bhttp::error::need_more) co_return ec;
            if (used != 0 && buffer.size() != 0) continue;
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(read_size(buffer)), asio::as_tuple(use_awaitable));
        buffer.commit(n);
        if (ec == asio::error::eof) {
            beast::error_code end;
            parser.put_eof(end);
            co_return end ? end : beast::error_code(bhttp::error::partial_message);
        }
        if (ec) co_return ec;
    }
}

// Reads the rest of the body into out (or discards it when out is null), at most limit bytes.
template <class Stream>
asio::awaitable<Result<void, BodyError>> read_rest(Stream& stream, beast::flat_buffer& buffer,
                                                   Parser& parser, BodyFraming& framing, std::size_t limit,
                                                   std::string* out) {
    char chunk[kBodyChunk];
    std::size_t total = 0;
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        stream.expires_after(kReadTimeout);
        const beast::error_code ec = co_await read_body_part(stream, buffer, parser, framing);
        if (ec) {
            // A parse error (not a connection cut short) is a broken request.
            framing.broken = ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
                             ec != bhttp::error::partial_message;
            co_return fail(BodyError{false, ec.message()});
        }
        const std::size_t got = sizeof chunk - parser.get().body().size;
        total += got;
        if (total > limit) co_return fail(BodyError{true, "length limit exceeded"});
        if (out != nullptr) out->append(chunk, got);
    }
    co_return Result<void, BodyError>{};
}

}  // namespace

std::string serialize_response(const Response& response, bool head, bool close) {
    std::string out;
    std::size_t header_bytes = 0;
    for (const auto& h : response.headers.all()) header_bytes += h.name.size() + h.value.size() + 4;
    out.reserve(160 + header_bytes + (head ? 0 : response.body.size()));
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(response.status)));
    out += "\r\n";
    for (const auto& h : response.headers.all()) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    const bool no_body_status = response.status < 200 || response.status == 204 || response.status == 304;
    if (!no_body_status && !response.headers.contains("content-length")) {
        out += "content-length: ";
        out += std::to_string(response.body.size());
        out += "\r\n";
    }
    if (close && response.status != 101) out += "connection: close\r\n";
    out += "date: ";
    append_http_date(out);
    out += "\r\n\r\n";
    if (!head && !no_body_status) out += response.body;
    return out;
}

namespace {

// One connection until it closes, over a socket or in memory: the same steps and the same bytes.
template <class Stream>
asio::awaitable<void> serve_stream(Stream& stream, std::shared_ptr<const Router> router) {
    beast::flat_buffer buffer;
    for (;;) {
        BodyFraming body_framing;
        auto on_chunk = [&body_framing](std::uint64_t size, std::string_view, beast::error_code&) {
            body_framing.chunk_left = size;
        };
        Parser parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // bodies are counted by read_rest
        parser.on_chunk_header(on_chunk);
        stream.expires_after(kIdleTimeout);
        HeadFraming framing;
        const beast::error_code ec = co_await read_request_head(stream, buffer, parser, framing, body_framing);
        if (ec) {
            // A client that closed or stalled between requests gets nothing; a broken request head
            // gets 400 (431 when too large), and the connection closes.
            if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
                ec == asio::error::connection_reset || buffer.size() == 0)
                co_return;
            Response bad = empty_response(ec == bhttp::error::header_limit ? 431 : 400);
            const std::string bytes = serialize_response(bad, false, true);
            co_await write_all(stream, bytes);
            co_return;
        }

        const auto& head = parser.get();
        Request request;
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        request.version = head.version();
        request.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
        for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
        split_target(request);
        const bool is_head = request.method == "HEAD";
        const bool keep_alive_asked = wants_keep_alive(request);
        const bool continue_expected = expects_continue(request);
        const bool http10 = request.version < 11;

        BodyReader body_reader = [&stream, &buffer, &parser, &body_framing, continue_expected](
                                     std::size_t limit) -> asio::awaitable<Result<std::string, BodyError>> {
            if (continue_expected && !parser.is_done()) {
                if (auto ec = co_await write_all(stream, kContinue)) co_return fail(BodyError{false, ec.message()});
            }
            std::string body;
            auto status = co_await read_rest(stream, buffer, parser, body_framing, limit, &body);
            if (!status) co_return fail(std::move(status.error()));
            co_return body;
        };

        Exchange exchange(std::move(request), std::move(body_reader));
        auto watch = std::make_shared<PeerWatch>();
        exchange.set_abandon_watch([&stream, watch] {
            if (!watch->signal) {
                watch->signal = std::make_shared<platform::AbortSignal>();
                tasks::spawn(stream.get_executor(), watch_peer(stream.socket(), watch));
            }
            return watch->signal;
        });
        Response response = co_await router->dispatch(exchange);
        watch->done = true;
        if (watch->signal) {
            beast::error_code ignored;
            stream.socket().cancel(ignored);  // ends the watch's wait
        }
        // A body that broke its framing is answered as a broken head is.
        if (body_framing.broken) response = empty_response(400);

        if (response.status == 101 && response.on_upgrade && !is_head) {
            const std::string bytes = serialize_response(response, false, false);
            if (co_await write_all(stream, bytes)) co_return;
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
                stream.expires_never();
                response.on_upgrade(stream.release_socket());
            }
            co_return;
        }

        bool keep_alive = keep_alive_asked && !body_framing.broken && !framing.length_dropped;
        if (!parser.is_done()) {
            // The route did not take the body. A client waiting for "100 Continue" never gets it.
            if (continue_expected || exchange.body_requested()) keep_alive = false;
        }
        // An HTTP/1.0 client keeps the connection only when the reply says so.
        if (keep_alive && http10) response.headers.set("connection", "keep-alive");
        const std::string bytes = serialize_response(response, is_head, !keep_alive);
        const beast::error_code written = co_await write_all(stream, bytes);
        if (written || !keep_alive) {
            beast::error_code ignored;
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (!parser.is_done()) {
            auto drained = co_await read_rest(stream, buffer, parser, body_framing, kDrainLimit, nullptr);
            if (!drained) co_return;
        }
    }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router) {
    platform::set_close_on_exec(socket.native_handle());
    beast::tcp_stream stream(std::move(socket));
    co_await serve_stream(stream, std::move(router));
}

asio::awaitable<void> serve_connection(MemoryStream stream, std::shared_ptr<const Router> router) {
    co_await serve_stream(stream, std::move(router));
}

asio::awaitable<void> serve(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const Router> router) {
    for (;;) {
        // Each connection on one I/O worker's own thread, so its task and the watch of its peer never run
        // at once; on a strand of its own where no workers are registered (tests).
        asio::any_io_executor where = runtime::next_io_executor({});
        if (!where) where = asio::make_strand(acceptor.get_executor());
        auto [ec, accepted] = co_await acceptor.async_accept(where, asio::as_tuple(use_awaitable));
        if (ec) {
            // Running out of descriptors must not end serving; pause briefly and go on.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(use_awaitable));
            continue;
        }
        asio::ip::tcp::socket socket(std::move(accepted));
        auto executor = socket.get_executor();
        tasks::spawn(executor, serve_connection(std::move(socket), router));
    }
}

}  // namespace tolven::http
