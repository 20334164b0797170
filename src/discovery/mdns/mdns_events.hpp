#pragma once
// What a browse of one DNS-SD service type reports: the services it resolves (and the ones it finds and
// loses), delivered through a bounded queue that the browser fills and the browsing caller takes from,
// woken by the queue when an event arrives.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::discovery::mdns {

struct TxtProperty {
    std::string key;                   // raw bytes before the first "="
    std::optional<std::string> value;  // raw bytes after it; none when there is no "="

    bool operator==(const TxtProperty&) const = default;
};

// A service whose SRV, TXT and at least one IPv4 address are known.
struct ResolvedService {
    std::string full_name;  // instance name, ".", service type ("Den._roku._tcp.local."), valid UTF-8
    std::uint16_t port = 0;
    std::vector<std::array<std::uint8_t, 4>> addresses;  // IPv4, each once
    std::vector<TxtProperty> txt;

    bool operator==(const ResolvedService&) const = default;
};

// The value of the first property whose key equals `key` (ASCII case ignored); a property without a
// value, or whose value is not valid UTF-8, reads as the empty text; no such property reads as none.
std::optional<std::string> txt_property(const ResolvedService& service, std::string_view key);

// Splits TXT character-strings into properties ("key=value", "key"); empty strings and empty keys
// are skipped.
std::vector<TxtProperty> parse_txt_properties(const std::vector<std::string>& strings);

enum class EventKind { ServiceFound, ServiceResolved, ServiceRemoved };

struct BrowseEvent {
    EventKind kind = EventKind::ServiceFound;
    std::string full_name;
    ResolvedService service;  // filled for ServiceResolved only
};

// Wakes the one caller that waits for the events of its browses. A notice given while nobody waits is
// kept, so an event that arrives between a look at the queues and the wait is not missed.
class EventSignal {
public:
    void notify();
    // Returns when notify() was called since the last return, or at the deadline.
    void wait_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t notices_ = 0;
    std::uint64_t seen_ = 0;
};

// Holds events for one browse. The browser pushes, the caller takes; once ended it takes nothing.
class EventQueue {
public:
    static constexpr std::size_t kCapacity = 512;

    // False when the queue is full or ended (the event is dropped).
    bool push(BrowseEvent event);
    std::optional<BrowseEvent> try_take();
    void end();
    bool ended() const;
    // Every event pushed from now on also notifies signal.
    void notify_to(std::shared_ptr<EventSignal> signal);

private:
    mutable std::mutex mutex_;
    std::deque<BrowseEvent> events_;
    bool ended_ = false;
    std::shared_ptr<EventSignal> signal_;
};

// The caller's end of a browse.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    // The next queued event without waiting; none when the queue is empty or the browse has ended.
    std::optional<BrowseEvent> try_next() { return queue_ ? queue_->try_take() : std::nullopt; }
    // Events that arrive from now on notify signal.
    void notify_to(std::shared_ptr<EventSignal> signal) {
        if (queue_) queue_->notify_to(std::move(signal));
    }

private:
    std::shared_ptr<EventQueue> queue_;
};

}  // namespace tolven::discovery::mdns
