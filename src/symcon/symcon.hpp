#pragma once
// The IP-Symcon catalog import: from the connection details the user typed to the catalog document,
// or one of the fixed messages of messages.hpp.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "records/request_records.hpp"
#include "symcon/messages.hpp"
#include "symcon/readers.hpp"

namespace tolven::symcon {

inline constexpr std::chrono::seconds kImportLimit{100};
inline constexpr std::uint16_t kUnusedPort = 0;
inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The checks of the connection details, before anything touches the network.
bool is_valid_symcon_input(std::string_view host, std::uint16_t port, std::string_view email,
                           std::string_view password);

// The whole import, run by the catalog handler as a task of its own: checks, resolution to a private
// IPv4 address, the pinned client, the catalog under the overall limit. Texts are used as received.
boost::asio::awaitable<Read<json::Value>> symcon_import_task(std::string host, std::uint16_t port, std::string email,
                                                            std::string password);

boost::asio::awaitable<Read<json::Value>> symcon_import_task(records::SymconRequest request);

// What the catalog handler awaits: the import as a task of its own, which runs on to its end even when
// the request goes away. An import that did not end normally answers kImportBroke.
boost::asio::awaitable<Read<json::Value>> symcon_catalog_outcome(records::SymconRequest request);

}  // namespace tolven::symcon
