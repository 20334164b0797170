// The broadcast ring. One mutex guards the ring and every receiver's cursor; a receiver waits on a
// one-slot concurrent channel that senders poke (never blocking) after each event.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <vector>

#include "device_monitor/event_channel.hpp"

namespace tolven::device_monitor {
namespace detail {

using WakeSignal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct ReceiverState {
    std::uint64_t next = 0;               // sequence number of the next event to hand out
    std::unique_ptr<WakeSignal> wake;     // made on the first awaited receive, on its executor
};

struct ChannelState {
    explicit ChannelState(std::size_t slots) : slots(slots) {}

    const std::size_t slots;
    mutable std::mutex mutex;
    std::deque<records::BridgeEvent> ring;
    std::uint64_t first = 0;  // sequence number of ring.front()
    std::vector<std::weak_ptr<ReceiverState>> receivers;

    std::uint64_t end() const { return first + ring.size(); }

    // Under the mutex.
    std::optional<ReceivedEvent> take(ReceiverState& r) {
        if (r.next < first) {
            EventLagged lagged{first - r.next};
            r.next = first;
            return ReceivedEvent(fail(lagged));
        }
        if (r.next >= end()) return std::nullopt;
        ReceivedEvent event(ring[static_cast<std::size_t>(r.next - first)]);
        ++r.next;
        return event;
    }
};

}  // namespace detail

EventChannel::EventChannel(std::size_t slots)
    : state_(std::make_shared<detail::ChannelState>(slots == 0 ? 1 : slots)) {}

void EventChannel::send(const records::BridgeEvent& event) {
    std::lock_guard lock(state_->mutex);
    auto& receivers = state_->receivers;
    std::erase_if(receivers, [](const auto& weak) { return weak.expired(); });
    if (receivers.empty()) {
        // Nobody would ever read it; later subscribers only see what comes after them.
        state_->first += state_->ring.size() + 1;
        state_->ring.clear();
        return;
    }
    state_->ring.push_back(event);
    if (state_->ring.size() > state_->slots) {
        state_->ring.pop_front();
        ++state_->first;
    }
    for (const auto& weak : receivers)
        if (auto r = weak.lock(); r && r->wake) r->wake->try_send(boost::system::error_code{});
}

EventReceiver EventChannel::subscribe() {
    auto self = std::make_shared<detail::ReceiverState>();
    std::lock_guard lock(state_->mutex);
    self->next = state_->end();
    state_->receivers.push_back(self);
    return EventReceiver(state_, std::move(self));
}

std::size_t EventChannel::receiver_count() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& weak : state_->receivers)
        if (!weak.expired()) ++n;
    return n;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::ChannelState> channel, std::shared_ptr<detail::ReceiverState> self)
    : channel_(std::move(channel)), self_(std::move(self)) {}

EventReceiver::~EventReceiver() = default;

std::optional<ReceivedEvent> EventReceiver::try_receive() {
    std::lock_guard lock(channel_->mutex);
    return channel_->take(*self_);
}

boost::asio::awaitable<ReceivedEvent> EventReceiver::receive() {
    const auto executor = co_await boost::asio::this_coro::executor;
    detail::WakeSignal* wake = nullptr;
    {
        std::lock_guard lock(channel_->mutex);
        if (auto event = channel_->take(*self_)) co_return std::move(*event);
        if (!self_->wake) self_->wake = std::make_unique<detail::WakeSignal>(executor, 1);
        wake = self_->wake.get();
    }
    for (;;) {
        // A poke sent after the check above is kept in the signal's one slot, so none is lost.
        co_await wake->async_receive(boost::asio::use_awaitable);
        std::lock_guard lock(channel_->mutex);
        if (auto event = channel_->take(*self_)) co_return std::move(*event);
    }
}

}  // namespace tolven::device_monitor
