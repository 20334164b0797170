#pragma once
// The broadcast channel of bridge events: a ring of the last 32 events shared by any number of senders
// and receivers on any threads. Sending never waits; a receiver that falls more than 32 events behind
// is told so on its next receive and then goes on with the oldest event still kept.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "records/records.hpp"
#include "util/result.hpp"

namespace tolven::device_monitor {

inline constexpr std::size_t kEventSlots = 32;

struct EventLagged {
    std::uint64_t missed = 0;  // events this receiver lost
};

using ReceivedEvent = Result<records::BridgeEvent, EventLagged>;

namespace detail {
struct ChannelState;
struct ReceiverState;
}  // namespace detail

class EventReceiver {
public:
    EventReceiver(std::shared_ptr<detail::ChannelState> channel, std::shared_ptr<detail::ReceiverState> self);
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // The next event published after this receiver was made, or EventLagged. Waits (without blocking the
    // thread) until there is one; one receiver serves one awaiting task at a time.
    boost::asio::awaitable<ReceivedEvent> receive();

    // The same without waiting: none when nothing new was published.
    std::optional<ReceivedEvent> try_receive();

private:
    std::shared_ptr<detail::ChannelState> channel_;
    std::shared_ptr<detail::ReceiverState> self_;
};

class EventChannel {
public:
    explicit EventChannel(std::size_t slots = kEventSlots);
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Never waits; with no receiver the event is dropped.
    void send(const records::BridgeEvent& event);
    EventReceiver subscribe();
    std::size_t receiver_count() const;

private:
    std::shared_ptr<detail::ChannelState> state_;
};

}  // namespace tolven::device_monitor
