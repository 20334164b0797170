#include "main/entry.hpp"

#include <cerrno>
#include <cstring>

#include "server/server.hpp"

namespace tolven::entry {
namespace {

std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The kind names by which the system errors of a bind are usually told apart.
const char* error_kind(int code) {
    switch (code) {
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case ECONNREFUSED: return "ConnectionRefused";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case EMFILE:
        case ENFILE: return "Uncategorized";
        default: return "Other";
    }
}

}  // namespace

std::string describe_mode_error(const ModeError& error) {
    if (const auto* message = std::get_if<std::string>(&error)) return quote_debug(*message);
    const auto& code = std::get<std::error_code>(error);
    return "Os { code: " + std::to_string(code.value()) + ", kind: " + error_kind(code.value()) +
           ", message: " + quote_debug(code.message()) + " }";
}

boost::asio::awaitable<ModeResult> run_entry(std::vector<std::string> args) {
    // Exactly the switch as the first argument; no trimming, no case folding, later arguments unread.
    if (args.size() >= 2 && args[1] == kDiscoverTvsSwitch) {
        auto cli = co_await run_tv_discovery_cli();
        if (!cli) co_return fail(ModeError(std::move(cli.error())));
        co_return ModeResult{};
    }
    auto served = co_await server::run_server();
    if (!served) co_return fail(ModeError(served.error()));
    co_return ModeResult{};
}

}  // namespace tolven::entry
