/*
 * Turns a typed host into a private IPv4 address and carries JSON-RPC calls to it.
 * resolve_private_ipv4 runs the time-limited look-up and filters its answer; the address it yields
 * can go into a JsonRpcEndpoint, with the result of host_header_value beside it as the Host value.
 * json_rpc_transport wraps such an endpoint in a function that sends one POST per call, and
 * read_reply_envelope checks a reply body against the id that was sent. The functions keep no
 * state between calls.
 */
#include "import_common/import_common.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <charconv>

#include "json/parse.hpp"
#include "util/tasks.hpp"

namespace tolven::import_common {
namespace {

namespace asio = boost::asio;
using Endpoints = std::vector<asio::ip::tcp::endpoint>;

constexpr std::size_t kMaxHostnameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_label(std::string_view label) {
    // The empty test must come first, since front() and back() need at least one byte.
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        if (!is_label_byte(c)) return false;
    }
    return true;
}

// The blocking look-up, on a resolver of the calling thread's own. It runs on a thread that nothing
// awaits, so no failure may leave it.
std::optional<Endpoints> look_up(const std::string& host, std::uint16_t port) noexcept {
    // The error_code overload reports a failed look-up without throwing. The catch takes what can
    // still be thrown, such as a failed allocation, which would otherwise end the process at the
    // noexcept boundary.
    try {
        asio::io_context context;
        asio::ip::tcp::resolver resolver(context);
        boost::system::error_code error;
        auto results = resolver.resolve(host, std::to_string(port), error);
        if (error) return std::nullopt;
        Endpoints endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        return endpoints;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// Walks from dot to dot. After a trailing dot, start equals the size, substr gives an empty label
// and the name is refused; "a..b" fails the same way.
bool is_valid_hostname(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostnameBytes) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_valid_label(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}


std::vector<asio::ip::address_v4> collect_private_ipv4(const Endpoints& endpoints) {
    std::vector<asio::ip::address_v4> out;
    for (const auto& endpoint : endpoints) {
        const auto address = endpoint.address();
        // is_v4 guards to_v4, which throws for an IPv6 address. An IPv4 address mapped into IPv6
        // counts as IPv6 here and is passed over.
        if (address.is_v4() && is_private_ipv4(address.to_v4())) out.push_back(address.to_v4());
    }
    return out;
}

asio::awaitable<std::optional<Endpoints>> resolve_host(std::string host, std::uint16_t port,
                                                       std::chrono::steady_clock::duration limit) {
    boost::system::error_code parse_error;
    const auto literal = asio::ip::make_address_v4(host, parse_error);
    // A literal is returned whether or not it is private; that test is left to the caller, as in
    // resolve_private_ipv4.
    if (!parse_error) co_return Endpoints{asio::ip::tcp::endpoint(literal, port)};

    // The closure owns its copy of the host, because the thread may still be running after this
    // coroutine has given up and gone.
    auto look = [host = std::move(host), port] { return look_up(host, port); };
    auto found = co_await tasks::run_on_own_thread_within(limit, std::move(look));
    if (!found) co_return std::nullopt;
    co_return std::move(*found);
}

asio::awaitable<Result<asio::ip::address_v4, ResolveFailure>> resolve_private_ipv4(std::string host,
                                                                                  std::uint16_t port) {
    auto resolved = co_await resolve_host(std::move(host), port);
    if (!resolved) co_return fail(ResolveFailure::Unresolved);
    const auto candidates = collect_private_ipv4(*resolved);
    // Also the outcome when the name has IPv6 addresses only.
    if (candidates.empty()) co_return fail(ResolveFailure::NotPrivate);
    co_return candidates.front();
}

// The port is always written, even 80: "box" and 80 give "box:80".
std::string host_header_value(std::string_view host, std::uint16_t port) {
    std::string value(host);
    value += ':';
    value += std::to_string(port);
    return value;
}

// Compares the number's text, not a floating-point value, so large ids match exactly. "1.0" and
// "1e0" do not equal 1, and digits too large for 64 bits make from_chars report an error, which
// counts as unequal.
bool is_integer_equal(const json::Value& value, std::uint64_t expected) {
    const json::Number* number = value.as_number();
    if (number == nullptr) return false;
    std::string_view text = number->text;
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    std::uint64_t parsed = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return error == std::errc() && stop == text.data() + text.size() && parsed == expected;
}

std::optional<json::Object> read_reply_envelope(std::string_view body, std::size_t max_depth,
                                                const std::string& version_key, std::string_view version,
                                                std::uint64_t id) {
    auto parsed = json::parse_value(body, max_depth);
    if (!parsed) return std::nullopt;
    json::Object* reply = parsed->as_object();
    if (reply == nullptr) return std::nullopt;
    const json::Value* echoed_version = parsed->find(version_key);
    // The type is tested before as_string() is dereferenced, so a version sent as a number is
    // refused.
    if (echoed_version == nullptr || !echoed_version->is_string() || *echoed_version->as_string() != version)
        return std::nullopt;
    const json::Value* echoed = parsed->find("id");
    if (echoed == nullptr || !is_integer_equal(*echoed, id)) return std::nullopt;
    // Moved out only after the last check, since find reads from the same parsed value.
    return std::move(*reply);
}

// Both parameters are taken by value, so the coroutine owns them while it is suspended.
asio::awaitable<Result<http::HttpReply, http::HttpError>> post_json_rpc(JsonRpcEndpoint endpoint, std::string body) {
    http::OutboundRequest request;
    request.method = "POST";
    // Connects to the address already chosen, so the name is not looked up again and cannot lead
    // elsewhere between check and use.
    request.address = endpoint.address;
    request.port = endpoint.port;
    request.target = endpoint.path;
    request.host = endpoint.host_value;
    request.headers.push_back({"Content-Type", "application/json"});
    if (endpoint.authorization) request.headers.push_back({"Authorization", *endpoint.authorization});
    request.body = std::move(body);
    request.connect_limit = endpoint.connect_limit;
    request.total_limit = endpoint.total_limit;
    request.body_cap = endpoint.body_cap;
    auto executor = co_await asio::this_coro::executor;
    co_return co_await http::http_request(std::move(executor), std::move(request));
}

JsonRpcTransport json_rpc_transport(JsonRpcEndpoint endpoint) {
    // Each call copies the endpoint into the new request, so the transport can be called
    // repeatedly and a request under way does not depend on it.
    return [endpoint = std::move(endpoint)](std::string body) { return post_json_rpc(endpoint, std::move(body)); };
}

}  // namespace tolven::import_common
