#pragma once
// The ADB handshake probe: a network ADB daemon answers the first protocol message with a connect
// message or an authentication request. Nothing is authenticated and no command is run.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "records/records.hpp"

namespace tolven::discovery {

inline constexpr std::uint16_t kAdbPort = 5555;
inline constexpr std::size_t kAdbConnectMessageSize = 31;
inline constexpr std::size_t kAdbHeaderSize = 24;

// The CNXN message: six little-endian words (command, version, max payload, length, checksum, magic)
// and the payload "host::" with its NUL.
const std::array<std::uint8_t, kAdbConnectMessageSize>& adb_connect_message();

// True when the reply header's command and magic words are CNXN or AUTH with their own magic.
bool is_adb_handshake_reply(const std::array<std::uint8_t, kAdbHeaderSize>& header);

// The record of an ADB daemon found at the host (a dotted IPv4 text; anything else finds nothing).
// Every step shares one deadline; the caller gives it.
boost::asio::awaitable<std::optional<records::DiscoveredDevice>> probe_adb(
    boost::asio::any_io_executor executor, std::string host, std::chrono::steady_clock::time_point deadline);

}  // namespace tolven::discovery
