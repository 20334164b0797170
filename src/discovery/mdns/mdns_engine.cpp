#include "discovery/mdns/mdns_engine.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tolven::discovery::mdns {

namespace {

Clock::time_point expiry_of(std::uint32_t ttl, Clock::time_point now) {
    const auto seconds = std::min<std::chrono::seconds>(std::chrono::seconds(ttl), BrowserEngine::kMaxTtl);
    return now + seconds;
}

// Makes room for one more entry: when the map is full, the entry that would expire first goes.
template <class Map>
void make_room(Map& map, std::size_t capacity) {
    if (map.size() < capacity || map.empty()) return;
    auto oldest = map.begin();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.expiry < oldest->second.expiry) oldest = it;
    }
    map.erase(oldest);
}

template <class Map>
void erase_expired(Map& map, Clock::time_point now) {
    std::erase_if(map, [now](const auto& item) { return item.second.expiry <= now; });
}

std::size_t wire_length(const dns::Name& name) {
    std::size_t n = 1;
    for (const auto& label : name.labels) n += 1 + label.size();
    return n;
}

std::array<std::uint8_t, 4> octets(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

}  // namespace

bool is_on_link(std::uint32_t source, std::span<const platform::Ipv4Interface> interfaces) {
    return std::any_of(interfaces.begin(), interfaces.end(), [source](const platform::Ipv4Interface& i) {
        return (source & i.netmask) == (i.address & i.netmask);
    });
}

bool is_acceptable_sender(std::uint32_t source, std::uint16_t port, std::optional<std::uint32_t> destination,
                          std::span<const platform::Ipv4Interface> interfaces) {
    if (port != kMdnsPort) return false;
    const std::uint32_t group = (std::uint32_t{kMdnsGroup[0]} << 24) | (std::uint32_t{kMdnsGroup[1]} << 16) |
                                (std::uint32_t{kMdnsGroup[2]} << 8) | kMdnsGroup[3];
    return destination == group || is_on_link(source, interfaces);
}

Result<std::shared_ptr<EventQueue>> BrowserEngine::start_browse(std::string_view service_type,
                                                                 Clock::time_point now) {
    auto type = dns::name_from_text(service_type);
    if (!type || type->labels.empty()) return fail("not a service type: " + std::string(service_type));
    const auto key = dns::name_key(*type);
    if (auto old = browses_.find(key); old != browses_.end()) {
        old->second.queue->end();
        browses_.erase(old);
    }
    if (browses_.size() >= kMaxBrowses) return fail("too many browses");
    Browse browse;
    browse.type = std::move(type).value();
    browse.queue = std::make_shared<EventQueue>();
    browse.next_query = now;
    auto& stored = browses_.emplace(key, std::move(browse)).first->second;
    refresh(stored);
    return stored.queue;
}

Status BrowserEngine::stop_browse(std::string_view service_type) {
    auto type = dns::name_from_text(service_type);
    if (!type) return fail(std::move(type).error());
    auto it = browses_.find(dns::name_key(*type));
    if (it == browses_.end()) return fail("no browse of " + std::string(service_type));
    it->second.queue->end();
    browses_.erase(it);
    return {};
}

void BrowserEngine::on_response(const dns::Message& message, Clock::time_point now) {
    std::set<std::string> flushed;
    for (const auto& record : message.answers) take_record(record, now, flushed);
    for (const auto& record : message.additionals) take_record(record, now, flushed);
    for (auto& [key, browse] : browses_) refresh(browse);
}

void BrowserEngine::take_record(const dns::ResourceRecord& record, Clock::time_point now,
                                std::set<std::string>& flushed) {
    if (record.rrclass != dns::kClassIn) return;
    const auto key = dns::name_key(record.name);
    const bool goodbye = record.ttl == 0;
    const auto expiry = expiry_of(record.ttl, now);

    if (const auto* ptr = std::get_if<dns::PtrData>(&record.data)) {
        auto pointer_key = std::make_pair(key, dns::name_key(ptr->target));
        if (goodbye) {
            pointers_.erase(pointer_key);
            return;
        }
        if (auto it = pointers_.find(pointer_key); it != pointers_.end()) {
            it->second.expiry = expiry;
            return;
        }
        make_room(pointers_, kMaxPointers);
        pointers_.emplace(std::move(pointer_key), PointerEntry{ptr->target, expiry});
    } else if (const auto* srv = std::get_if<dns::SrvData>(&record.data)) {
        if (goodbye) {
            srvs_.erase(key);
            return;
        }
        if (!srvs_.contains(key)) make_room(srvs_, kMaxServices);
        srvs_[key] = SrvEntry{srv->port, srv->target, expiry};
    } else if (const auto* txt = std::get_if<dns::TxtData>(&record.data)) {
        if (goodbye) {
            txts_.erase(key);
            return;
        }
        if (!txts_.contains(key)) make_room(txts_, kMaxServices);
        txts_[key] = TxtEntry{parse_txt_properties(txt->strings), expiry};
    } else if (const auto* a = std::get_if<dns::AData>(&record.data)) {
        const auto address = octets(a->address);
        auto it = hosts_.find(key);
        if (goodbye) {
            if (it != hosts_.end()) {
                std::erase_if(it->second.addresses, [&](const HostAddress& h) { return h.address == address; });
                if (it->second.addresses.empty()) hosts_.erase(it);
            }
            return;
        }
        if (it == hosts_.end()) {
            make_room(hosts_, kMaxHosts);
            it = hosts_.emplace(key, HostEntry{{}, expiry}).first;
        }
        auto& host = it->second;
        // A cache-flush record says its set is the whole truth: what this packet brings replaces the rest.
        if (record.cache_flush && flushed.insert(key).second) host.addresses.clear();
        auto known = std::find_if(host.addresses.begin(), host.addresses.end(),
                                  [&](const HostAddress& h) { return h.address == address; });
        if (known != host.addresses.end()) {
            known->expiry = expiry;
        } else {
            if (host.addresses.size() >= kMaxAddressesPerHost) {
                host.addresses.erase(std::min_element(
                    host.addresses.begin(), host.addresses.end(),
                    [](const HostAddress& x, const HostAddress& y) { return x.expiry < y.expiry; }));
            }
            host.addresses.push_back({address, expiry});
        }
        host.expiry = std::max_element(host.addresses.begin(), host.addresses.end(),
                                       [](const HostAddress& x, const HostAddress& y) {
                                           return x.expiry < y.expiry;
                                       })->expiry;
    }
}

void BrowserEngine::expire(Clock::time_point now) {
    erase_expired(pointers_, now);
    erase_expired(srvs_, now);
    erase_expired(txts_, now);
    for (auto& [key, host] : hosts_) {
        std::erase_if(host.addresses, [now](const HostAddress& h) { return h.expiry <= now; });
    }
    std::erase_if(hosts_, [](const auto& item) { return item.second.addresses.empty(); });
    for (auto& [key, browse] : browses_) refresh(browse);
}

std::optional<ResolvedService> BrowserEngine::resolve(const std::string& instance_key,
                                                      const PointerEntry& pointer) const {
    const auto srv = srvs_.find(instance_key);
    const auto txt = txts_.find(instance_key);
    if (srv == srvs_.end() || txt == txts_.end()) return std::nullopt;
    const auto host = hosts_.find(dns::name_key(srv->second.target));
    if (host == hosts_.end() || host->second.addresses.empty()) return std::nullopt;
    ResolvedService service;
    service.full_name = text::from_utf8_lossy(dns::name_text(pointer.instance));
    service.port = srv->second.port;
    for (const auto& a : host->second.addresses) service.addresses.push_back(a.address);
    service.txt = txt->second.txt;
    return service;
}

void BrowserEngine::refresh(Browse& browse) {
    const auto type_key = dns::name_key(browse.type);
    std::set<std::string> present;
    for (auto it = pointers_.lower_bound({type_key, std::string()});
         it != pointers_.end() && it->first.first == type_key; ++it) {
        const auto& instance_key = it->first.second;
        present.insert(instance_key);
        const auto full_name = text::from_utf8_lossy(dns::name_text(it->second.instance));
        if (browse.found.insert(instance_key).second) {
            browse.queue->push({EventKind::ServiceFound, full_name, {}});
        }
        auto service = resolve(instance_key, it->second);
        if (!service) continue;
        auto emitted = browse.emitted.find(instance_key);
        if (emitted != browse.emitted.end() && emitted->second == *service) continue;
        browse.queue->push({EventKind::ServiceResolved, full_name, *service});
        browse.emitted[instance_key] = std::move(*service);
    }
    for (auto it = browse.found.begin(); it != browse.found.end();) {
        if (present.contains(*it)) {
            ++it;
            continue;
        }
        const auto emitted = browse.emitted.find(*it);
        BrowseEvent removed{EventKind::ServiceRemoved, {}, {}};
        if (emitted != browse.emitted.end()) {
            removed.full_name = emitted->second.full_name;
            browse.emitted.erase(emitted);
        }
        browse.queue->push(std::move(removed));
        it = browse.found.erase(it);
    }
}

std::vector<std::vector<std::uint8_t>> BrowserEngine::take_due_queries(Clock::time_point now) {
    std::vector<std::vector<std::uint8_t>> packets;
    for (auto& [type_key, browse] : browses_) {
        if (browse.next_query > now) continue;
        browse.next_query = now + browse.interval;
        browse.interval = std::min<Clock::duration>(browse.interval * 2, kMaxQueryInterval);

        std::vector<dns::Question> questions{{browse.type, dns::kTypePtr}};
        std::size_t size = dns::kHeaderSize + wire_length(browse.type) + 4;
        auto ask = [&](const dns::Name& name, std::uint16_t type) {
            const std::size_t more = wire_length(name) + 4;
            if (size + more > kMaxQueryPacket) return;
            size += more;
            questions.push_back({name, type});
        };
        for (auto it = pointers_.lower_bound({type_key, std::string()});
             it != pointers_.end() && it->first.first == type_key; ++it) {
            const auto& instance_key = it->first.second;
            const auto srv = srvs_.find(instance_key);
            if (srv == srvs_.end()) ask(it->second.instance, dns::kTypeSrv);
            if (!txts_.contains(instance_key)) ask(it->second.instance, dns::kTypeTxt);
            if (srv != srvs_.end() && !hosts_.contains(dns::name_key(srv->second.target))) {
                ask(srv->second.target, dns::kTypeA);
            }
        }
        if (auto packet = dns::encode_query(questions)) packets.push_back(std::move(packet).value());
    }
    return packets;
}

}  // namespace tolven::discovery::mdns
