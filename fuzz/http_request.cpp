// Raw bytes of one client connection through the server, the request guard and the whole route table,
// over a connection held in memory (the server's own connection task, without sockets), on one I/O
// context and one route table reused for every input. The platform-tools directory holds no manifest, so
// no adb ever runs; no session token can be guessed, so no route past the session guard (discovery,
// imports) ever acts.
// Oracle: what comes back is a sequence of well-formed replies; the only 200 replies are the health
// check and the handshake, the routes that need no session; and once the client has sent everything, the
// connection ends by work that is ready at once, never by one of the server's time limits: the connection
// in memory arms none, so one that waited for a limit would leave the context out of work and unended.
// The only wait allowed is for the blocking pool (the health check's adb probe), and no single wait may
// last half the server's shortest time limit. Load slows the steps down but cannot turn one into a
// timer's wait.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/memory_stream.hpp"
#include "http/server.hpp"
#include "server/server.hpp"
#include "server/state.hpp"
#include "session/session_store.hpp"

namespace {

namespace asio = boost::asio;
using tolven::fuzz::check;

// The shortest time limit of the server (a stalled body read or reply write).
constexpr auto kServerTimeLimit = std::chrono::seconds(60);

struct Harness {
    asio::io_context io;
    tolven::adb_runtime::PlatformToolsLocation location;
    std::shared_ptr<const tolven::http::Router> router;
    std::optional<tolven::session::SessionStore> sessions;  // shares the store of the router's state

    Harness() {
        const auto dir = std::filesystem::temp_directory_path() / "tolven-fuzz-no-platform-tools";
        location = {dir, dir / "manifest.json"};
        fresh_router();
    }

    void fresh_router() {
        auto state = tolven::server::build_server_state(location);
        sessions = state.sessions;
        router = tolven::server::build_router(std::move(state));
    }

    // What an input can leave behind is a session (a handshake) and what hangs on one; without one,
    // the table is as a fresh one would be.
    void reset_after_input() {
        if (sessions->token_count_for_testing() != 0 || sessions->selected_session()) fresh_router();
    }
};

// Checks one reply at the front of `bytes` and drops it; false when it is not a whole reply.
bool take_reply(std::string_view& bytes) {
    if (!bytes.starts_with("HTTP/1.1 ") || bytes.size() < 13) return false;
    const int status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    check(status >= 100 && status <= 599, "a reply has a status");
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, head_end);
    bytes.remove_prefix(head_end + 4);
    std::size_t length = 0;
    if (const std::size_t at = head.find("\r\ncontent-length: "); at != std::string_view::npos)
        length = std::strtoul(std::string(head.substr(at + 18, 20)).c_str(), nullptr, 10);
    // A HEAD reply announces a length but carries no body: the next reply (or the end) follows at once.
    if (length != 0 && (bytes.empty() || bytes.starts_with("HTTP/1.1 "))) length = 0;
    if (bytes.size() < length) return false;
    const std::string_view body = bytes.substr(0, length);
    if (status == 200 && length != 0)
        check(body.starts_with("{\"bridgeInstalled\":") || body.starts_with("{\"token\":"),
              "only the health check and the handshake answer 200 without a session");
    bytes.remove_prefix(length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness* const harness = new Harness;  // one context for the whole run
    auto& io = harness->io;
    io.restart();
    // Each input meets the route table and state as fresh (sessions made by one input do not pile up
    // for the next), so that an input replays alone as it ran.
    const auto& router = harness->router;

    // The connection held in memory: the client has sent all of the input and shut its sending side,
    // as over a socket, without the system calls.
    std::string reply;
    bool served = false;
    asio::co_spawn(io,
                   tolven::http::serve_connection(
                       tolven::http::MemoryStream(io.get_executor(),
                                                  std::string_view(reinterpret_cast<const char*>(data), size), reply),
                       router),
                   [&served](std::exception_ptr) { served = true; });
    for (;;) {
        if (io.poll() != 0) continue;
        if (io.stopped()) break;
        // The context also stops in this wait when a blocking-pool thread lets go of the last work.
        if (io.run_one_for(kServerTimeLimit / 2) == 0 && !io.stopped())
            tolven::fuzz::broken("the connection waits on a time limit once the client has sent everything");
    }
    check(served, "the connection ends once the client has sent everything");

    harness->reset_after_input();

    std::string_view rest = reply;
    while (!rest.empty())
        if (!take_reply(rest)) tolven::fuzz::broken("the server sends whole replies");
    return 0;
}
