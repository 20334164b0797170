#pragma once
// What both catalog imports (IP-Symcon and OpenCCU) share: the host-name rule, the private-IPv4 rule,
// name resolution under a time limit, the pinned JSON-RPC POST and the reply envelope check.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "json/value.hpp"
#include "util/ipv4.hpp"
#include "util/result.hpp"

namespace tolven::import_common {

// The longest time a name look-up may take.
inline constexpr std::chrono::seconds kResolveLimit{5};

// 1 to 253 bytes of dot-separated labels, each 1 to 63 ASCII letters, digits or "-", no "-" at either
// end. A dotted IPv4 literal passes; IPv6 literals, "_", non-ASCII and a trailing dot do not.
bool is_valid_hostname(std::string_view text);

// The one private IPv4 rule (src/util/ipv4.hpp).
using util::is_private_ipv4;

// The private IPv4 addresses among the resolved ones, in the resolver's order; IPv6 is passed over.
std::vector<boost::asio::ip::address_v4> collect_private_ipv4(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

// Resolves host and port within the limit. Each look-up runs on a thread of its own, since a
// getaddrinfo cannot be cancelled and one stuck look-up must not hold up another import; a look-up that
// outlives its limit is abandoned and its answer dropped. An IPv4 literal answers itself without a
// look-up. Nothing when the look-up fails or the limit passes first.
boost::asio::awaitable<std::optional<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_host(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit = kResolveLimit);

// Why no address was found for an import.
enum class ResolveFailure { Unresolved, NotPrivate };

// The first private IPv4 address among what host resolves to (resolve_host, collect_private_ipv4).
boost::asio::awaitable<Result<boost::asio::ip::address_v4, ResolveFailure>> resolve_private_ipv4(std::string host,
                                                                                                std::uint16_t port);

// The typed host, ":" and the port: the Host header value that the central sees although the
// connection goes to the resolved address.
std::string host_header_value(std::string_view host, std::uint16_t port);

// A number written with digits only (no sign, fraction or exponent) whose value is `expected`: how a
// reply's echoed id and an error code are matched. A negative integer never equals an unsigned value.
bool is_integer_equal(const json::Value& value, std::uint64_t expected);

// A reply body that parses within max_depth to an object whose version_key member is the string
// version and whose "id" is id; nothing otherwise. What the reply says about error and result is the
// protocol's own.
std::optional<json::Object> read_reply_envelope(std::string_view body, std::size_t max_depth,
                                                const std::string& version_key, std::string_view version,
                                                std::uint64_t id);

// Where and how the JSON-RPC requests of one import are sent.
struct JsonRpcEndpoint {
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 0;
    std::string path;
    std::string host_value;
    // The Authorization header value, when the protocol authenticates in HTTP.
    std::optional<std::string> authorization;
    std::chrono::milliseconds connect_limit{0};
    std::chrono::milliseconds total_limit{0};
    std::size_t body_cap = 0;
};

// One POST of a JSON text to the pinned address, with the typed host as Host and "application/json".
// Runs on the calling task's executor.
boost::asio::awaitable<Result<http::HttpReply, http::HttpError>> post_json_rpc(JsonRpcEndpoint endpoint,
                                                                              std::string body);

// Sends one request body and answers the server's reply. An import's is post_json_rpc to its endpoint;
// tests put a scripted server in its place.
using JsonRpcTransport =
    std::function<boost::asio::awaitable<Result<http::HttpReply, http::HttpError>>(std::string body)>;

JsonRpcTransport json_rpc_transport(JsonRpcEndpoint endpoint);

}  // namespace tolven::import_common
