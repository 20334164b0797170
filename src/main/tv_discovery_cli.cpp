#include <cstdio>

#include "main/entry.hpp"
#include "server/lan_prefix.hpp"

namespace tolven::entry {

boost::asio::awaitable<Result<void, std::string>> run_tv_discovery_cli() {
    auto prefix = server::lan_subnet_prefix();
    if (!prefix) co_return fail("No active IPv4 LAN");
    // TV discovery itself arrives with the discovery stages.
    const std::string line = "[]\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    co_return Result<void, std::string>{};
}

}  // namespace tolven::entry
