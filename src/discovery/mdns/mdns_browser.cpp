#include "discovery/mdns/mdns_browser.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <mutex>
#include <set>
#include <source_location>
#include <thread>

#include "discovery/mdns/mdns_engine.hpp"
#include "platform/multicast.hpp"
#include "platform/net_interfaces.hpp"
#include "util/runtime.hpp"

namespace tolven::discovery::mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(100);
// Interfaces come and go (a laptop joins a network); the list is read again this often.
constexpr auto kInterfaceRefresh = std::chrono::seconds(2);
// The largest mDNS message a peer may send, plus room to tell a longer one apart.
constexpr std::size_t kReceiveBuffer = 9000 + 1;
constexpr unsigned char kMulticastHops = 255;
constexpr int kDatagramsPerWait = 64;

asio::ip::address_v4 group_address() { return asio::ip::address_v4(kMdnsGroup); }

}  // namespace

struct MdnsDaemon::Impl : std::enable_shared_from_this<MdnsDaemon::Impl> {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    udp::socket socket{io};
    asio::steady_timer timer{io};

    std::mutex mutex;  // guards engine: browses come from the callers' threads
    BrowserEngine engine;

    // Touched by the daemon's thread only.
    std::vector<platform::Ipv4Interface> interfaces;
    std::set<std::uint32_t> joined;
    Clock::time_point listed_at{};
    bool receiving = false;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveBuffer);

    void refresh_interfaces(Clock::time_point now) {
        listed_at = now;
        auto listed = platform::list_multicast_ipv4_interfaces();
        if (!listed) return;
        interfaces = std::move(listed).value();
        std::set<std::uint32_t> present;
        for (const auto& i : interfaces) {
            present.insert(i.address);
            if (joined.contains(i.address)) continue;
            boost::system::error_code ignored;
            socket.set_option(asio::ip::multicast::join_group(group_address(), asio::ip::address_v4(i.address)),
                              ignored);
            joined.insert(i.address);
        }
        // Forgotten so that an address that comes back is joined again.
        std::erase_if(joined, [&](std::uint32_t a) { return !present.contains(a); });
    }

    void send_due() {
        const auto now = Clock::now();
        std::vector<std::vector<std::uint8_t>> packets;
        {
            std::lock_guard lock(mutex);
            packets = engine.take_due_queries(now);
        }
        if (packets.empty()) return;
        refresh_interfaces(now);
        const udp::endpoint group(group_address(), kMdnsPort);
        for (const auto& i : interfaces) {
            boost::system::error_code error;
            socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4(i.address)), error);
            if (error) continue;
            for (const auto& packet : packets) socket.send_to(asio::buffer(packet), group, 0, error);
        }
    }

    void arm_tick() {
        timer.expires_after(kTickInterval);
        timer.async_wait([self = shared_from_this()](boost::system::error_code error) {
            if (error) return;
            self->arm_tick();  // first, so that a failure below does not end the ticking
            self->tick();
        });
    }

    void tick() {
        const auto now = Clock::now();
        if (now - listed_at >= kInterfaceRefresh) refresh_interfaces(now);
        {
            std::lock_guard lock(mutex);
            engine.expire(now);
        }
        send_due();
        if (!receiving) arm_receive();
    }

    // Waits for datagrams, then takes those queued (with the address each was sent to, which the
    // sender rule needs and an asio receive does not tell).
    void arm_receive() {
        receiving = true;
        socket.async_wait(udp::socket::wait_read, [self = shared_from_this()](boost::system::error_code error) {
            self->receiving = false;
            if (!error) self->drain();  // else the next tick listens again
        });
    }

    // Takes a bounded batch, so that a flood of datagrams cannot hold off the ticks; a full batch goes on
    // after them, since the wait would not report datagrams already queued.
    // Not receiving meanwhile: should a packet's handling fail, run() listens again.
    void drain() {
        receiving = false;
        for (int i = 0; i < kDatagramsPerWait; ++i) {
            auto datagram = platform::receive_datagram(socket.native_handle(), buffer);
            if (!datagram) return;  // the next tick listens again
            if (!*datagram) return arm_receive();
            const auto& got = **datagram;
            if (got.truncated) continue;
            const std::vector<std::uint8_t> packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.size));
            take_packet(packet, got);
        }
        receiving = true;
        asio::post(io, [self = shared_from_this()] { self->drain(); });
    }

    void take_packet(const std::vector<std::uint8_t>& packet, const platform::ReceivedDatagram& from) {
        if (packet.size() >= kReceiveBuffer) return;
        if (!is_acceptable_sender(from.source, from.source_port, from.destination, interfaces)) return;
        auto message = dns::parse_message(packet);
        if (!message || !message->is_response || message->opcode != 0 || message->rcode != 0) return;
        std::lock_guard lock(mutex);
        engine.on_response(*message, Clock::now());
    }

    void run() {
        runtime::set_thread_name("mdns-daemon");
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
                runtime::report_exception(std::current_exception(), std::source_location::current());
                // The handler that failed may have been the listening one: listen again.
                asio::post(io, [self = shared_from_this()] {
                    if (!self->receiving) self->arm_receive();
                });
            }
        }
    }
};

Result<MdnsDaemon> MdnsDaemon::create() {
    try {
        auto impl = std::make_shared<Impl>();
        auto fd = platform::open_udp_socket_no_inherit();
        if (!fd) return fail(std::move(fd).error());
        boost::system::error_code error;
        impl->socket.assign(udp::v4(), *fd, error);
        if (error) {
            platform::close_udp_socket(*fd);
            return fail("mDNS socket: " + error.message());
        }
        platform::set_shared_port_reuse(impl->socket.native_handle());
        if (auto destination = platform::enable_datagram_destination(impl->socket.native_handle()); !destination)
            return fail("mDNS socket: " + destination.error());
        impl->socket.bind(udp::endpoint(asio::ip::address_v4::any(), kMdnsPort), error);
        if (error) return fail("mDNS bind: " + error.message());
        impl->socket.set_option(asio::ip::multicast::hops(kMulticastHops), error);
        impl->socket.set_option(asio::ip::multicast::enable_loopback(true), error);
        impl->refresh_interfaces(Clock::now());
        impl->arm_receive();
        impl->arm_tick();
        try {
            std::thread([impl] { impl->run(); }).detach();
        } catch (const std::exception& e) {
            // The waiting handlers hold the daemon: release the port and them with it.
            impl->socket.close(error);
            impl->timer.cancel();
            impl->io.stop();
            impl->io.restart();
            impl->io.poll();
            return fail(std::string("mDNS daemon thread: ") + e.what());
        }
        return MdnsDaemon(std::move(impl));
    } catch (const std::exception& e) {
        return fail(std::string("mDNS daemon: ") + e.what());
    }
}

Result<EventReceiver> MdnsDaemon::browse(std::string_view service_type) {
    Result<std::shared_ptr<EventQueue>> queue = fail("not started");
    {
        std::lock_guard lock(impl_->mutex);
        queue = impl_->engine.start_browse(service_type, Clock::now());
    }
    if (!queue) return fail(std::move(queue).error());
    asio::post(impl_->io, [impl = impl_] { impl->send_due(); });
    return EventReceiver(std::move(queue).value());
}

Status MdnsDaemon::stop_browse(std::string_view service_type) {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.stop_browse(service_type);
}

}  // namespace tolven::discovery::mdns
