#pragma once
// The JSON-RPC 2.0 client of one IP-Symcon import: sequential calls with Basic authentication, the
// checks of every reply, the 90 s deadline for new calls and a per-import cache of IPS_GetObject.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/client.hpp"
#include "json/value.hpp"
#include "import_common/import_common.hpp"
#include "symcon/readers.hpp"

namespace tolven::symcon {

inline constexpr std::chrono::seconds kCallDeadline{90};
inline constexpr std::chrono::seconds kRequestLimit{8};
inline constexpr std::size_t kMaxReplyBytes = 2097152;  // 2 MiB; exactly this passes
// How deeply a reply may nest; a deeper one is refused as unreadable.
inline constexpr std::size_t kMaxReplyDepth = 64;
inline constexpr std::size_t kMaxInstances = 512;
inline constexpr std::size_t kMaxVariables = 4096;

struct SymconClient {
    std::chrono::steady_clock::time_point deadline;
    import_common::JsonRpcTransport http;
    // Only what the import reads of each IPS_GetObject result is kept, so the cache stays small
    // whatever else the server puts in its objects.
    std::unordered_map<std::int64_t, json::Value> object_cache;
    std::uint64_t request_id = 0;
};

// The compact request body: {"id":n,"jsonrpc":"2.0","method":...,"params":[...]}.
std::string symcon_request_body(std::uint64_t id, const std::string& method, const json::Array& params);

// The body of a 200 reply, or the message for what came back instead (status, size, transport).
Read<std::string> symcon_reply_body(Result<http::HttpReply, http::HttpError> reply);
// The "result" of a reply body to the call with this id, or the could-not-read message.
Read<json::Value> symcon_reply_result(std::string_view body, std::uint64_t id);

boost::asio::awaitable<Read<json::Value>> symcon_rpc_call(SymconClient& client, std::string method,
                                                          json::Array params);
boost::asio::awaitable<Read<std::vector<std::int64_t>>> symcon_list_ids(SymconClient& client, std::string method,
                                                                        std::size_t limit);
boost::asio::awaitable<Read<json::Value>> symcon_get_object(SymconClient& client, std::int64_t id);

}  // namespace tolven::symcon
