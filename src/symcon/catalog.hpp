#pragma once
// Assembly of the IP-Symcon catalog: the visible, enabled device instances with their variables,
// current values, presentations and effective profiles, read through one import's client.

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "symcon/client.hpp"
#include "symcon/readers.hpp"

namespace tolven::symcon {

inline constexpr std::size_t kMaxProfiles = 512;
// Ancestor walk: the instance and at most 127 ancestors, the root object included.
inline constexpr std::size_t kMaxVisitedObjects = 128;
inline constexpr std::size_t kMaxCatalogBytes = 2093056;  // 0x1FF000; exactly this passes
inline constexpr std::int64_t kDeviceModuleType = 3;

// {"catalog":{"instances":[...]},"kernelVersion":"..."} or the import's message.
boost::asio::awaitable<Read<json::Value>> symcon_import_catalog(SymconClient& client);

}  // namespace tolven::symcon
