#pragma once
// The OpenCCU catalog import: from the request of POST /openccu/catalog to the catalog, or one of the
// fixed messages of messages.hpp. Every login is followed by a logout, whatever the inventory did.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "openccu/client.hpp"
#include "openccu/messages.hpp"
#include "openccu/readers.hpp"
#include "records/request_records.hpp"

namespace tolven::openccu {

inline constexpr std::chrono::seconds kInventoryLimit{100};
inline constexpr std::size_t kMaxMethods = 4096;
inline constexpr std::size_t kMaxSessionIdBytes = 256;

// Whether the method list offers every method but "system.listMethods" as an object whose "name" is
// exactly that method's name.
bool offers_required_methods(const json::Array& methods);

// Steps after the client is built: the method check, the login, the inventory under its limit and the
// logout. The client is shared with the inventory, which may still be winding down when its limit
// passes; the logout waits for it to end (at most one request limit) so that it stays the last call.
boost::asio::awaitable<Read<json::Value>> ccu_import_session(std::shared_ptr<CcuClient> client,
                                                             records::OpenccuRequest request,
                                                             std::chrono::steady_clock::duration inventory_limit =
                                                                 kInventoryLimit);

// The whole import, run by the catalog handler as a task of its own: checks, resolution to a private
// IPv4 address, the pinned client, then ccu_import_session.
boost::asio::awaitable<Read<json::Value>> openccu_import_task(records::OpenccuRequest request);

// What the catalog handler awaits: the import as a task of its own, which runs on to its end (logout
// included) even when the request goes away. An import that did not end normally answers kImportBroke.
boost::asio::awaitable<Read<json::Value>> openccu_catalog_outcome(records::OpenccuRequest request);

}  // namespace tolven::openccu
