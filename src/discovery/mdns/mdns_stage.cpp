#include "discovery/mdns/mdns_stage.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "discovery/mdns/mdns_browser.hpp"
#include "discovery/mdns/mdns_classify.hpp"

namespace tolven::discovery {

namespace {

// The browser slot: one daemon for the process, created under the lock on first use and never
// stopped. Both live on the heap for good, so that nothing tears the daemon down at exit.
struct BrowserSlot {
    std::mutex lock;
    std::optional<mdns::MdnsDaemon> daemon;
};

BrowserSlot& browser_slot() {
    static BrowserSlot* slot = new BrowserSlot;
    return *slot;
}

}  // namespace

std::vector<records::DiscoveredDevice> collect_mdns_records(const ValidatedDiscoveryRequest& request,
                                                            const MdnsBrowsing& browsing,
                                                            std::chrono::steady_clock::duration window) {
    using Clock = std::chrono::steady_clock;
    auto arrived = std::make_shared<mdns::EventSignal>();
    std::vector<std::pair<std::string_view, mdns::EventReceiver>> browses;
    for (auto type : select_service_types(request.source)) {
        if (auto receiver = browsing.browse(type)) {
            receiver->notify_to(arrived);
            browses.emplace_back(type, std::move(*receiver));
        }
    }
    // Every browse is stopped however the window ends.
    struct StopAll {
        const MdnsBrowsing& browsing;
        std::vector<std::pair<std::string_view, mdns::EventReceiver>>& browses;
        ~StopAll() {
            for (auto& [type, receiver] : browses) browsing.stop_browse(type);
        }
    } stop_all{browsing, browses};

    std::vector<records::DiscoveredDevice> result;
    const auto deadline = Clock::now() + window;
    for (;;) {
        if (Clock::now() >= deadline) break;
        // The deadline is also checked between events, so a link that keeps answering cannot hold
        // the stage past its window.
        bool late = false;
        for (auto& [type, receiver] : browses) {
            while (!late) {
                if (Clock::now() >= deadline) {
                    late = true;
                    break;
                }
                auto event = receiver.try_next();
                if (!event) break;
                if (event->kind != mdns::EventKind::ServiceResolved) continue;
                auto found = mdns_records_for_service(type, event->service, request);
                result.insert(result.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
            }
        }
        if (late) break;
        arrived->wait_until(deadline);
    }
    return result;
}

std::vector<records::DiscoveredDevice> discover_mdns(const ValidatedDiscoveryRequest& request) {
    auto& slot = browser_slot();
    std::lock_guard lock(slot.lock);
    if (!slot.daemon) {
        auto created = mdns::MdnsDaemon::create();
        if (!created) return {};
        slot.daemon.emplace(std::move(created).value());
    }
    auto& daemon = *slot.daemon;
    MdnsBrowsing browsing{
        [&daemon](std::string_view type) -> std::optional<mdns::EventReceiver> {
            auto receiver = daemon.browse(type);
            if (!receiver) return std::nullopt;
            return std::move(receiver).value();
        },
        [&daemon](std::string_view type) { (void)daemon.stop_browse(type); },
    };
    return collect_mdns_records(request, browsing, kMdnsBrowseWindow);
}

}  // namespace tolven::discovery
