#pragma once
// The JSON-RPC 1.1 client of one OpenCCU import: the eight methods it may call, the request body, and
// the checks of every reply. Calls are made one at a time; each advances the import's request id.

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "json/value.hpp"
#include "openccu/readers.hpp"
#include "import_common/import_common.hpp"

namespace tolven::openccu {

inline constexpr std::string_view kApiPath = "/api/homematic.cgi";
inline constexpr std::chrono::seconds kConnectLimit{5};
inline constexpr std::chrono::seconds kRequestLimit{12};
inline constexpr std::size_t kMaxReplyBytes = 4194304;  // 0x400000; exactly this passes
// How deeply a reply may nest; a deeper one is refused as invalid.
inline constexpr std::size_t kMaxReplyDepth = 64;
inline constexpr std::string_view kRpcVersion = "1.1";
inline constexpr std::string_view kSessionIdKey = "_session_id_";

enum class CcuMethod : std::size_t {
    ListMethods = 0,
    Login = 1,
    Logout = 2,
    ListInterfaces = 3,
    ListDevices = 4,
    ListAllDetail = 5,
    ProgramGetAll = 6,
    GetParamsetDescription = 7,
};

inline constexpr std::array<std::string_view, 8> kMethodNames = {
    "system.listMethods",     "Session.login",       "Session.logout",  "Interface.listInterfaces",
    "Interface.listDevices",  "Device.listAllDetail", "Program.getAll", "Interface.getParamsetDescription",
};

constexpr std::string_view method_name(CcuMethod method) { return kMethodNames[static_cast<std::size_t>(method)]; }

struct CcuClient {
    import_common::JsonRpcTransport http;
    // Atomic because an inventory dropped at its time limit may still be winding down on another
    // thread when the logout takes the next id.
    std::atomic<std::uint32_t> next_id{0};
};

// {"id":n,"method":...,"params":{...},"version":"1.1"}, compact.
std::string ccu_request_body(std::uint32_t id, CcuMethod method, const json::Object& params);

// The body of a 2xx reply, or the message for what came back instead (transport, status, size).
Read<std::string> ccu_reply_body(Result<http::HttpReply, http::HttpError> reply);

// The "result" of a reply body to call n of this method, or the message for what is wrong with it.
Read<json::Value> ccu_reply_result(std::string_view body, std::uint32_t id, CcuMethod method);

boost::asio::awaitable<Read<json::Value>> ccu_rpc_call(CcuClient& client, CcuMethod method, json::Object params);

}  // namespace tolven::openccu
