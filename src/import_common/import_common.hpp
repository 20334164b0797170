#pragma once
// What both catalog imports (IP-Symcon and OpenCCU) share: the host-name rule, the private-IPv4 rule,
// name resolution under a time limit, the pinned JSON-RPC POST, the reply envelope check and the
// overall time limit of an import.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/client.hpp"
#include "json/value.hpp"
#include "util/ipv4.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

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

// Runs work as a task of its own under a time limit and answers its result, or nothing when the limit
// passes first. The limit ends the wait at once: the work is told to stop (an operation in flight is
// cancelled) and whatever it yields afterwards is dropped. When both are ready at one wake-up the work's
// result wins. A failure thrown inside the work is thrown again here.
template <class T>
boost::asio::awaitable<std::optional<T>> run_within(std::chrono::steady_clock::duration limit,
                                                    boost::asio::awaitable<T> work) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    using Outcome = std::variant<std::exception_ptr, T>;
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    auto channel = std::make_shared<Channel>(executor, 1);
    auto stop = std::make_shared<asio::cancellation_signal>();

    auto guarded = [](asio::awaitable<T> inner) -> asio::awaitable<Outcome> {
        try {
            co_return Outcome(std::in_place_index<1>, co_await std::move(inner));
        } catch (...) {
            co_return Outcome(std::in_place_index<0>, std::current_exception());
        }
    };
    asio::co_spawn(strand, guarded(std::move(work)),
                   asio::bind_cancellation_slot(stop->slot(), [channel, stop](std::exception_ptr error,
                                                                              Outcome outcome) {
                       if (error) outcome = Outcome(std::in_place_index<0>, error);
                       channel->try_send(boost::system::error_code{}, std::move(outcome));
                   }));

    auto unpack = [](Outcome outcome) -> T {
        if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
        return std::get<1>(std::move(outcome));
    };

    asio::steady_timer timer(executor, limit);
    auto first = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    bool aborted = false;
    if (first.index() == 0) {
        auto [error, outcome] = std::get<0>(std::move(first));
        if (!error) co_return unpack(std::move(outcome));
        aborted = true;
    } else {
        aborted = static_cast<bool>(std::get<0>(std::get<1>(first)));
    }
    // The limit passed (or the wait itself was cancelled): a result that is already there still wins.
    std::optional<Outcome> ready;
    channel->try_receive([&ready](boost::system::error_code error, Outcome outcome) {
        if (!error) ready = std::move(outcome);
    });
    if (ready) co_return unpack(std::move(*ready));
    asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
    if (aborted) throw boost::system::system_error(asio::error::operation_aborted);
    co_return std::nullopt;
}

// Runs work as a task of its own on the caller's executor and awaits its end. The task is not tied to
// the waiter: when the waiter goes away, the task runs on to its own end and its outcome is dropped.
// Nothing when the task did not end normally (a broken invariant inside it, reported on standard
// error, or its cancellation).
template <class T>
boost::asio::awaitable<std::optional<T>> run_as_own_task(boost::asio::awaitable<T> work,
                                                         std::source_location where = std::source_location::current()) {
    namespace asio = boost::asio;
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<Channel>(executor, 1);
    auto guarded = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    asio::co_spawn(executor, guarded(std::move(work)),
                   [channel, where](std::exception_ptr error, std::optional<T> outcome) {
                       if (error) {
                           runtime::report_exception(error, where);
                           outcome.reset();
                       }
                       channel->try_send(boost::system::error_code{}, std::move(outcome));
                   });
    auto [error, outcome] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::nullopt;
    co_return std::move(outcome);
}

}  // namespace tolven::import_common
