#include "discovery/mdns/mdns_events.hpp"

#include "util/text.hpp"

namespace tolven::discovery::mdns {

std::optional<std::string> txt_property(const ResolvedService& service, std::string_view key) {
    for (const auto& property : service.txt) {
        if (!text::equals_ascii_case_insensitive(property.key, key)) continue;
        if (!property.value || !text::is_valid_utf8(*property.value)) return std::string();
        return *property.value;
    }
    return std::nullopt;
}

std::vector<TxtProperty> parse_txt_properties(const std::vector<std::string>& strings) {
    std::vector<TxtProperty> out;
    for (const auto& s : strings) {
        const auto eq = s.find('=');
        if (eq == 0 || s.empty()) continue;
        if (eq == std::string::npos) {
            out.push_back({s, std::nullopt});
        } else {
            out.push_back({s.substr(0, eq), s.substr(eq + 1)});
        }
    }
    return out;
}

void EventSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        ++notices_;
    }
    arrived_.notify_all();
}

void EventSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return notices_ != seen_; });
    seen_ = notices_;
}

bool EventQueue::push(BrowseEvent event) {
    std::shared_ptr<EventSignal> signal;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || events_.size() >= kCapacity) return false;
        events_.push_back(std::move(event));
        signal = signal_;
    }
    if (signal) signal->notify();
    return true;
}

void EventQueue::notify_to(std::shared_ptr<EventSignal> signal) {
    std::lock_guard lock(mutex_);
    signal_ = std::move(signal);
}

std::optional<BrowseEvent> EventQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (ended_ || events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void EventQueue::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    events_.clear();
}

bool EventQueue::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace tolven::discovery::mdns
