#include "discovery/probes/adb_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "discovery/sources.hpp"
#include "http/client.hpp"
#include "platform/tcp_socket.hpp"

namespace tolven::discovery {
namespace {

namespace asio = boost::asio;

constexpr std::uint32_t kCommandCnxn = 0x4E584E43;
constexpr std::uint32_t kCommandAuth = 0x48545541;
constexpr std::uint32_t kAdbVersion = 0x01000000;
constexpr std::uint32_t kAdbMaxPayload = 0x00001000;
constexpr std::string_view kConnectPayload{"host::\0", 7};
constexpr std::string_view kAdbPortText = "5555";
constexpr std::string_view kAdbNamePrefix = "ADB device ";

constexpr std::uint32_t magic_of(std::uint32_t command) { return command ^ 0xFFFFFFFFu; }

void put_word(std::uint8_t* out, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

std::uint32_t get_word(const std::uint8_t* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

std::array<std::uint8_t, kAdbConnectMessageSize> build_connect_message() {
    std::array<std::uint8_t, kAdbConnectMessageSize> out{};
    std::uint32_t checksum = 0;
    for (char c : kConnectPayload) checksum += static_cast<std::uint8_t>(c);
    put_word(&out[0], kCommandCnxn);
    put_word(&out[4], kAdbVersion);
    put_word(&out[8], kAdbMaxPayload);
    put_word(&out[12], static_cast<std::uint32_t>(kConnectPayload.size()));
    put_word(&out[16], checksum);
    put_word(&out[20], magic_of(kCommandCnxn));
    for (std::size_t i = 0; i < kConnectPayload.size(); ++i)
        out[kAdbHeaderSize + i] = static_cast<std::uint8_t>(kConnectPayload[i]);
    return out;
}

}  // namespace

const std::array<std::uint8_t, kAdbConnectMessageSize>& adb_connect_message() {
    static const auto message = build_connect_message();
    return message;
}

bool is_adb_handshake_reply(const std::array<std::uint8_t, kAdbHeaderSize>& header) {
    const std::uint32_t command = get_word(&header[0]);
    const std::uint32_t magic = get_word(&header[20]);
    return (command == kCommandCnxn || command == kCommandAuth) && magic == magic_of(command);
}

namespace {

// Runs on a strand of its own: the stream's timer closes the socket from a handler of its own, which
// must never run beside the probe's steps on another worker thread.
asio::awaitable<std::optional<records::DiscoveredDevice>> exchange_handshake(
    std::string host, std::chrono::steady_clock::time_point deadline) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
    // Host texts of a probe job are dotted IPv4: no name is ever looked up.
    const auto url = http::parse_ipv4_http_url("http://" + host + "/");
    if (!url) co_return std::nullopt;

    boost::beast::tcp_stream stream(executor);
    if (platform::open_tcp_v4_socket(stream.socket())) co_return std::nullopt;
    stream.expires_at(deadline);
    if (auto [ec] = co_await stream.async_connect(asio::ip::tcp::endpoint(url->address, kAdbPort), kNoThrow); ec)
        co_return std::nullopt;
    const auto& message = adb_connect_message();
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(message), kNoThrow); ec || n != message.size())
        co_return std::nullopt;
    std::array<std::uint8_t, kAdbHeaderSize> header{};
    if (auto [ec, n] = co_await asio::async_read(stream, asio::buffer(header), kNoThrow); ec || n != header.size())
        co_return std::nullopt;
    if (!is_adb_handshake_reply(header)) co_return std::nullopt;
    co_return records::DiscoveredDevice{host, std::string(kAdbPortText), std::string(kAdbNamePrefix) + host,
                                        std::string(source::kAdbDevice)};
}

}  // namespace

asio::awaitable<std::optional<records::DiscoveredDevice>> probe_adb(asio::any_io_executor executor, std::string host,
                                                                    std::chrono::steady_clock::time_point deadline) {
    co_return co_await asio::co_spawn(asio::make_strand(executor), exchange_handshake(std::move(host), deadline),
                                      asio::use_awaitable);
}

}  // namespace tolven::discovery
