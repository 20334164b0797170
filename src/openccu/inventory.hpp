#pragma once
// The inventory of an OpenCCU central through an open login session: without a selection a summary
// of every device, with one the chosen devices with their channels and VALUES descriptions; both with
// the central's programs.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "openccu/client.hpp"
#include "openccu/readers.hpp"
#include "records/request_records.hpp"

namespace tolven::openccu {

inline constexpr std::size_t kMaxListEntries = 4096;  // detail, interface and program lists
inline constexpr std::size_t kMaxInterfaceDevices = 135168;  // 0x21000 entries per interface list
inline constexpr std::size_t kMaxParameters = 128;  // per VALUES description
inline constexpr std::size_t kMaxInterfaces = 32;
inline constexpr std::size_t kMaxChannels = 32;
inline constexpr std::size_t kMaxDevices = 4096;
inline constexpr std::size_t kMaxCountedBytes = 4194304;  // 0x400000 of detail in the selection mode
inline constexpr std::size_t kMaxCatalogBytes = 4193280;  // 0x3FFC00, the catalog's whole JSON text

// The catalog {"devices": [...], "programs": [...]}, or one message.
boost::asio::awaitable<Read<json::Value>> ccu_read_inventory(std::optional<records::Selection> selection,
                                                             CcuClient& client, std::string session_id);

}  // namespace tolven::openccu
