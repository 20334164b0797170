#include "session/session_store.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "platform/random.hpp"

namespace tolven::session {

using TimePoint = std::chrono::system_clock::time_point;

// Token keys are looked up by view, without building a text per lookup.
struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view token) const noexcept { return std::hash<std::string_view>{}(token); }
};

struct SessionStore::Shared {
    std::mutex mutex;
    bool broken = false;  // set when a failure unwound while the mutex was held; never cleared
    std::optional<std::pair<std::string, std::string>> selected;
    std::unordered_map<std::string, TimePoint, TokenHash, std::equal_to<>> tokens;  // token -> instant it stops being live
    // Every stored token once, soonest expiry first. Every token lives the same 900 s, so this is the
    // order of creation and new tokens go to the back; the purge only ever looks at the front.
    std::deque<std::pair<TimePoint, const std::string*>> expiries;
    std::uint64_t visited = 0;  // entries looked at by purges and look-ups, for tests

    // Drops every token whose expiry has been reached.
    void purge(TimePoint now) {
        while (!expiries.empty()) {
            ++visited;
            const auto& [expires_at, token] = expiries.front();
            if (expires_at > now) break;
            tokens.erase(tokens.find(*token));
            expiries.pop_front();
        }
    }

    bool contains(std::string_view token) {
        ++visited;
        return tokens.find(token) != tokens.end();
    }

    void insert(std::string token, TimePoint expires_at) {
        auto [entry, inserted] = tokens.try_emplace(std::move(token), expires_at);
        const std::string* key = &entry->first;  // node keys stay put when the map rehashes
        if (!inserted) {
            // The same token again: it keeps one place in the order, that of its new expiry.
            entry->second = expires_at;
            expiries.erase(std::find_if(expiries.begin(), expiries.end(),
                                        [key](const auto& queued) { return queued.second == key; }));
        }
        // Only a wall clock that stepped back gives an expiry earlier than the newest one stored.
        auto place = expiries.end();
        while (place != expiries.begin() && std::prev(place)->first > expires_at) --place;
        expiries.emplace(place, expires_at, key);
    }
};

// Holds the mutex; marks the store broken when an exception leaves the locked section.
class SessionStore::Locked {
public:
    // Remembers how many exceptions are already in flight, so that a lock taken during unwinding
    // does not blame an older exception on its own section.
    explicit Locked(Shared& shared)
        : lock_(shared.mutex), shared_(shared), exceptions_(std::uncaught_exceptions()) {}
    ~Locked() {
        if (std::uncaught_exceptions() > exceptions_) shared_.broken = true;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    Shared* operator->() const { return &shared_; }

private:
    std::lock_guard<std::mutex> lock_;  // first member: released after the destructor's check
    Shared& shared_;
    int exceptions_;
};

namespace {

// Two digits per byte, high half first: 0xA7 becomes "a7", and 32 bytes give 64 characters.
std::string hex_token(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0F];
    }
    return token;
}

// Whole Unix seconds, fraction dropped; "0" for an instant before 1970.
std::string unix_seconds_text(TimePoint t) {
    if (t < TimePoint{}) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

SessionStore::SessionStore(std::string version, std::uint16_t protocol)
    : SessionStore(std::move(version), protocol, [] { return std::chrono::system_clock::now(); },
                   &platform::fill_random_bytes) {}

SessionStore::SessionStore(std::string version, std::uint16_t protocol, Clock clock, RandomSource random)
    : version_(std::move(version)),
      shared_(std::make_shared<Shared>()),
      protocol_(protocol),
      clock_(std::move(clock)),
      random_(std::move(random)) {}

Result<records::SessionGrant> SessionStore::create_session() const {
    // Everything that may wait or fail on its own is done before the mutex is taken.
    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (auto drawn = random_(bytes); !drawn) return fail(std::move(drawn.error()));
    std::string token = hex_token(bytes);
    bytes.fill(0);
    const TimePoint now = clock_();
    const TimePoint expires_at = now + kSessionLifetime;

    records::SessionGrant grant{token, unix_seconds_text(expires_at), version_, protocol_};
    Locked shared(*shared_);
    if (shared->broken) return fail(std::string(kLockPoisoned));
    shared->purge(now);
    shared->insert(std::move(token), expires_at);
    return grant;
}

Status SessionStore::validate_session(std::string_view token) const {
    const TimePoint now = clock_();
    Locked shared(*shared_);
    if (shared->broken) return fail(std::string(kLockPoisoned));
    shared->purge(now);
    if (!shared->contains(token)) return fail(std::string(kUnknownToken));
    return {};
}

std::optional<std::pair<std::string, std::string>> SessionStore::selected_session() const {
    Locked shared(*shared_);
    if (shared->broken) return std::nullopt;
    // The copy is made before the lock is released, so id and serial belong to the same selection.
    return shared->selected;
}

Status SessionStore::select_session(std::string device_id, std::string serial) const {
    // The braces make an empty std::function, which the callee tests for and skips.
    return select_session_and(std::move(device_id), std::move(serial), {});
}

Status SessionStore::release_session() const { return release_session_and({}); }

Status SessionStore::select_session_and(std::string device_id, std::string serial,
                                        const std::function<void()>& while_locked) const {
    Locked shared(*shared_);
    if (shared->broken) return fail(std::string(kLockPoisoned));
    shared->selected.emplace(std::move(device_id), std::move(serial));
    // Runs with the mutex held, and the mutex is not recursive, so the callback must not call this
    // store. An exception leaving it breaks the store for good, with the new selection already in
    // place.
    if (while_locked) while_locked();
    return {};
}

Status SessionStore::release_session_and(const std::function<void()>& while_locked) const {
    Locked shared(*shared_);
    if (shared->broken) return fail(std::string(kLockPoisoned));
    shared->selected.reset();
    // The same rules hold as in select_session_and: no calls into this store, and no exception
    // unless the store is to stay broken.
    if (while_locked) while_locked();
    return {};
}

void SessionStore::run_locked_for_testing(const std::function<void()>& f) const {
    Locked shared(*shared_);
    f();
}

// Does not look at broken, so the count can still be read after the store has been broken.
std::size_t SessionStore::token_count_for_testing() const {
    Locked shared(*shared_);
    return shared->tokens.size();
}

std::uint64_t SessionStore::visited_entries_for_testing() const {
    Locked shared(*shared_);
    return shared->visited;
}

}  // namespace tolven::session
