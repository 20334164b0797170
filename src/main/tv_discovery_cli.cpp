#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>

#include "discovery/discovery.hpp"
#include "discovery/ssdp/ssdp_classify.hpp"
#include "main/entry.hpp"
#include "server/lan_prefix.hpp"
#include "records/records.hpp"

namespace tolven::entry {
namespace {

constexpr const char* kNoLanMessage = "No active IPv4 LAN";
constexpr const char* kNotPrivateMessage = "TV discovery needs a private home network";
// A caller that closed its end before the line was written must not read the run as a success.
constexpr const char* kNotWrittenMessage = "TV discovery result could not be written";

bool write_stdout(const std::string& line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return std::fflush(stdout) == 0 && written;
}

}  // namespace

// The mode logs nothing: no log output is installed, and the line on standard output is its only result.
boost::asio::awaitable<Result<void, std::string>> run_tv_discovery_cli() {
    auto prefix = server::lan_subnet_prefix();
    if (!prefix) co_return fail(kNoLanMessage);
    boost::system::error_code ec;
    const auto first_host = boost::asio::ip::make_address_v4(*prefix + ".1", ec);
    if (ec) co_return fail(kNoLanMessage);
    if (!discovery::is_private_ipv4(first_host)) co_return fail(kNotPrivateMessage);

    const auto found = co_await discovery::discover_tvs(std::move(*prefix));
    std::string line;
    records::serialize_discovered_devices(line, found);
    line += '\n';
    if (!write_stdout(line)) co_return fail(kNotWrittenMessage);
    co_return Result<void, std::string>{};
}

}  // namespace tolven::entry
