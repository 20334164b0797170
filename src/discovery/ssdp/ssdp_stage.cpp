/*
 * Sends one SSDP search, listens for replies until a deadline, then fetches the descriptions those
 * replies point to. Listening runs on a strand and hands back a Heard with the devices named
 * directly and the URLs to fetch. Only after that does run_ssdp_search start the fetches, all at
 * once on the outer executor. Replies from outside the requested range are ignored, and both kinds
 * of record are filtered by the requested source.
 */
#include "discovery/ssdp/ssdp_stage.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "util/tasks.hpp"
#include "discovery/sources.hpp"
#include "discovery/ssdp/ssdp_classify.hpp"
#include "platform/fd.hpp"
#include "util/text.hpp"

namespace tolven::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Devices = std::vector<records::DiscoveredDevice>;
using Found = std::optional<records::DiscoveredDevice>;

// What the listening phase collects: finished records, and locations that still need a fetch.
struct Heard {
    Devices direct;
    DescriptionLocations locations;
};

// The socket and the deadline flag, shared with the deadline timer's handler.
struct Listener {
    explicit Listener(const asio::any_io_executor& executor) : socket(executor) {}
    udp::socket socket;
    // Written by the timer's handler and read by the receive loop without a lock; the strand keeps
    // the two apart.
    bool expired = false;
};

void take_reply(std::string_view bytes, const asio::ip::address_v4& sender, const ValidatedDiscoveryRequest& request,
                Heard& heard) {
    // The headers are views into this copy, so it has to last until both readers are done.
    const std::string text = text::from_utf8_lossy(bytes);
    // One reply can give both a record and a location. A record refused by source or cap does not
    // keep its locations from being collected.
    if (auto record = classify_ssdp_response(text, sender);
        record && source_accepts(request.source, record->source) && heard.direct.size() < kSsdpRecordCap)
        heard.direct.push_back(std::move(*record));
    collect_description_locations(text, sender, heard.locations);
}

// Runs on a strand, so that the deadline timer's handler never overlaps the receive loop.
asio::awaitable<Heard> listen_for_replies(ValidatedDiscoveryRequest request, SsdpSearchOptions options) {
    // This is the strand the coroutine was spawned on. The socket and the timer are built on it,
    // so their handlers run there as well.
    const auto executor = co_await asio::this_coro::executor;
    Heard heard;
    // Shared ownership, because a cancelled timer still runs its handler later, possibly after
    // this coroutine has returned.
    auto listener = std::make_shared<Listener>(executor);
    auto& socket = listener->socket;
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    // Without a socket the result is empty rather than an error, and no fetch follows.
    if (ec) co_return heard;
    // Keeps a program started by this process from inheriting the socket.
    platform::set_close_on_exec(socket.native_handle());
    // Port 0 lets the system pick a free port; devices reply to the port the search came from.
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) co_return heard;

    // A search that cannot be sent leaves nothing to hear, but the window is kept all the same.
    co_await socket.async_send_to(asio::buffer(kSsdpSearchRequest.data(), kSsdpSearchRequest.size()), options.target,
                                  asio::as_tuple(asio::use_awaitable));

    // Taken after the send has completed, so the time spent sending does not shorten the window.
    const auto deadline = std::chrono::steady_clock::now() + options.window;
    asio::steady_timer timer(executor, deadline);
    timer.async_wait([listener](boost::system::error_code error) {
        // An error means the timer was cancelled because the loop has already ended.
        if (error) return;
        listener->expired = true;
        boost::system::error_code ignored;
        // Cancelling wakes only a receive that is waiting at this moment. The flag covers the case
        // where the loop is busy with a datagram and would otherwise start another receive.
        listener->socket.cancel(ignored);
    });

    std::array<char, kSsdpDatagramBuffer> buffer{};
    udp::endpoint sender;
    while (!listener->expired && std::chrono::steady_clock::now() < deadline) {
        auto [error, size] =
            co_await socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        // The deadline's cancel arrives here as an error, like any other receive failure; what was
        // heard so far is kept.
        if (error) break;
        if (!sender.address().is_v4()) continue;
        const auto address = sender.address().to_v4();
        // Checked before the text is read, so a device outside from..to adds neither a record nor
        // a URL.
        if (!is_in_discovery_range(address, request)) continue;
        take_reply(std::string_view(buffer.data(), size), address, request, heard);
    }
    timer.cancel();
    socket.close(ec);
    co_return heard;
}

// Holds a share of the client for as long as fetch_description uses it by reference.
asio::awaitable<Found> fetch_one(std::shared_ptr<const DiscoveryHttpClient> client, std::string url,
                                 std::string address, std::string request_source, bool tv_classification) {
    co_return co_await fetch_description(*client, std::move(url), std::move(address), std::move(request_source),
                                         tv_classification);
}

}  // namespace

SsdpSearchOptions default_ssdp_search_options() {
    return {udp::endpoint(asio::ip::make_address_v4(std::string(kSsdpGroupAddress)), kSsdpPort), kSsdpListenWindow};
}

asio::awaitable<Found> fetch_description(const DiscoveryHttpClient& client, std::string url, std::string address,
                                         std::string request_source, bool tv_classification) {
    const auto text = co_await fetch_text(client, url);
    if (!text) co_return std::nullopt;
    auto match = classify_description(*text, tv_classification);
    // The kind is known only once the description is read, so a request for DENON still fetches
    // every collected location and drops other makers here.
    if (!match || !source_accepts(request_source, match->source)) co_return std::nullopt;
    const std::string port(description_port(match->source));
    co_return records::DiscoveredDevice{std::move(address), port, std::move(match->name), std::move(match->source)};
}

asio::awaitable<Devices> run_ssdp_search(ValidatedDiscoveryRequest request, bool tv_classification,
                                         SsdpSearchOptions options) {
    const auto executor = co_await asio::this_coro::executor;
    const auto strand = asio::make_strand(executor);
    // Waits out the whole listening phase, so the location map is complete before the fetches are
    // counted and spawned.
    Heard heard = co_await asio::co_spawn(strand, listen_for_replies(request, options), asio::use_awaitable);

    const auto client = std::make_shared<const DiscoveryHttpClient>(DiscoveryHttpClient{executor});

    tasks::JoinSet<Found> fetches(executor, heard.locations.size());
    for (const auto& [url, address] : heard.locations)
        fetches.spawn(executor, fetch_one(client, url, address, request.source, tv_classification));
    // Direct records come first, then fetched ones in the order they finish. With no locations the
    // loop is skipped and the direct records are the result.
    Devices found = std::move(heard.direct);
    while (fetches.pending() > 0) {
        auto fetched = co_await fetches.next();
        if (fetched.failure) break;  // the fetches still running are given up with the set
        // An empty value is a fetch that gave no text, no known maker or an unwanted kind; it does
        // not end the loop.
        if (fetched.value) found.push_back(std::move(*fetched.value));
    }
    co_return found;
}

asio::awaitable<Devices> discover_ssdp(ValidatedDiscoveryRequest request, bool tv_classification) {
    co_return co_await run_ssdp_search(std::move(request), tv_classification, default_ssdp_search_options());
}

}  // namespace tolven::discovery
