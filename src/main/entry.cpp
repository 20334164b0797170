/*
 * Chooses between the discovery run and the server by the second argument, and brings the failure
 * of either into one error type, which can then be turned into the text of the "Error: " line.
 */
#include "main/entry.hpp"

#include <cstring>

#include "platform/system_error.hpp"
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

}  // namespace

std::string describe_mode_error(const ModeError& error) {
    if (const auto* message = std::get_if<std::string>(&error)) return quote_debug(*message);
    const auto& code = std::get<std::error_code>(error);
    return "Os { code: " + std::to_string(code.value()) + ", kind: " + platform::system_error_kind(code) +
           ", message: " + quote_debug(platform::system_error_message(code)) + " }";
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
