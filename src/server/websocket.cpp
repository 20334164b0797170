#include "server/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <memory>

#include "server/guard.hpp"
#include "server/handlers.hpp"
#include "server/session_guards.hpp"
#include "util/tasks.hpp"
#include "util/text.hpp"

namespace tolven::server {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kMissingKey = "Missing WebSocket key";
constexpr std::string_view kUpgradeFailed = "WebSocket upgrade failed";
constexpr std::size_t kEventBufferCapacity = 128;

// Takes socket and receiver by value, so the detached coroutine keeps them alive after the handler
// has returned.
asio::awaitable<void> websocket_push_task(asio::ip::tcp::socket socket,
                                          std::shared_ptr<device_monitor::EventReceiver> receiver) {
    for (;;) {
        auto event = co_await receiver->receive();
        if (!event) co_return;  // fell more than the channel's slots behind
        std::string json;
        json.reserve(kEventBufferCapacity);
        records::serialize_bridge_event(json, *event);
        // asio::buffer only points at the text, so frame has to live until the write completes.
        const std::string frame = websocket_text_frame(json);
        // as_tuple delivers the error as a value, so a dropped connection ends the loop without an
        // exception.
        auto [ec, written] = co_await asio::async_write(socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        if (ec || written == 0) co_return;
    }
}

}  // namespace

// The helper comes from Beast's detail namespace, which promises no stable interface, so look here
// first if a Boost update stops the build.
std::string websocket_accept_value(std::string_view key) {
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, boost::beast::string_view(key.data(), key.size()));
    return std::string(accept.data(), accept.size());
}

// The length is big-endian and its form depends on size: 125 fits in one byte, 300 becomes 126,
// 0x01, 0x2C, and 70000 becomes 127 and eight bytes ending in 0x01, 0x11, 0x70.
std::string websocket_text_frame(std::string_view payload) {
    std::string frame;
    const std::uint64_t length = payload.size();
    // 10 is the longest header: first byte, marker 127 and eight length bytes.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<char>(0x81));
    if (length <= 125) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        frame.push_back(static_cast<char>((length >> 8) & 0xFF));
        frame.push_back(static_cast<char>(length & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

// A blank value does not end the search: "token=&token=abc" yields "abc". Only the first "="
// splits a pair, so "token=a=b" yields "a=b".
std::optional<std::string> token_from_query(std::string_view query) {
    for (auto pair : text::split(query, '&')) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (pair.substr(0, eq) != "token") continue;
        const std::string_view value = text::trim(pair.substr(eq + 1));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

asio::awaitable<http::Response> handle_websocket(ServerState state, http::Exchange& exchange) {
    const http::Headers& headers = exchange.headers();
    if (auto origin = check_origin(state.origins, request_origin(headers)); !origin)
        co_return api_error_response(origin.error());

    std::optional<std::string> token;
    if (exchange.request().query) token = token_from_query(*exchange.request().query);
    if (!token) {
        auto bearer = extract_bearer_token(headers);
        if (!bearer) co_return api_error_response(ApiError{401, std::string(kMissingToken)});
        token = std::move(bearer.value());
    }
    if (!state.sessions.validate_session(*token)) co_return api_error_response(ApiError{401, std::string(kInvalidToken)});

    const auto key_header = http::visible_header(headers, "sec-websocket-key");
    const std::string_view key = key_header ? text::trim(*key_header) : std::string_view();
    if (key.empty()) co_return api_error_response(ApiError{400, std::string(kMissingKey)});

    // A HEAD request can carry no protocol switch.
    if (exchange.request().method == "HEAD") co_return api_error_response(ApiError{409, std::string(kUpgradeFailed)});

    auto receiver = std::make_shared<device_monitor::EventReceiver>(device_monitor::subscribe_events(state.monitor));
    http::Response response = http::empty_response(101);
    response.headers.add("connection", "Upgrade");
    response.headers.add("upgrade", "websocket");
    response.headers.add("sec-websocket-accept", websocket_accept_value(key));
    response.on_upgrade = [receiver](asio::ip::tcp::socket socket) {
        auto executor = socket.get_executor();
        tasks::spawn(executor, websocket_push_task(std::move(socket), receiver));
    };
    co_return response;
}

}  // namespace tolven::server
