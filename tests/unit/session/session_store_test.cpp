#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/random.hpp"
#include "session/session_store.hpp"

using namespace std::chrono_literals;
using tolven::Status;
using tolven::session::SessionStore;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// A whole number of seconds, so expected expiry texts can be worked out by hand: adding 900 gives
// 1714558500.
constexpr TimePoint kStart{std::chrono::seconds(1714557600)};

// A store on a clock that the test moves by hand.
struct FakeClockStore {
    // Declared before `store`, because members are initialised in order and the store's clock
    // captures this pointer. The closure holds its own shared reference, so it reads the same time
    // point that the test assigns through `*s.now`.
    std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(kStart);
    SessionStore store{"0.2.1", 1, [now = now] { return *now; }, &tolven::platform::fill_random_bytes};

    // Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. After a
    // failure the caller gets an empty string, which the store refuses as a token.
    std::string token() {
        auto grant = store.create_session();
        EXPECT_TRUE(grant.ok());
        return grant ? grant->token : std::string();
    }
};

std::string error_of(const Status& s) { return s.ok() ? "ok" : s.error(); }

bool is_lower_hex_token(const std::string& t) {
    return t.size() == 64 &&
           std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

TEST(SessionGrant, CarriesTokenExpiryVersionAndProtocol) {
    FakeClockStore s;
    *s.now = kStart + 750ms;  // the fraction is dropped
    auto grant = s.store.create_session();
    ASSERT_TRUE(grant.ok());
    EXPECT_TRUE(is_lower_hex_token(grant->token)) << grant->token;
    EXPECT_EQ(grant->expiresAt, "1714558500");
    EXPECT_EQ(grant->bridgeVersion, "0.2.1");
    EXPECT_EQ(grant->protocolVersion, 1);
}

// The byte source is a known sequence, which makes the whole token predictable: 0x0A gives `0a`,
// so leading zeros are kept, and bytes from 0x82 upward must print as two digits without sign
// extension.
TEST(SessionGrant, TokenIsEachRandomByteAsTwoLowerHexDigits) {
    SessionStore store("0.2.1", 1, [] { return kStart; }, [](std::span<std::uint8_t> out) -> Status {
        // The last byte is 31 * 8 + 10 = 258, which the cast cuts to 2, hence the final `02`.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 8 + 0x0A);
        return {};
    });
    auto grant = store.create_session();
    ASSERT_TRUE(grant.ok());
    EXPECT_EQ(grant->token, "0a121a222a323a424a525a626a727a828a929aa2aab2bac2cad2dae2eaf2fa02");
}

TEST(SessionGrant, ExpiryBefore1970IsZero) {
    struct Case {
        std::chrono::system_clock::duration since_epoch;
        std::string expires_at;
    };
    // The expiry is the time plus 900 seconds, cut to whole seconds and held at zero: -901s would
    // give -1 and becomes 0, -899500ms gives half a second and becomes 0, and -899s is the first
    // to give 1.
    const Case cases[] = {
        {-901s, "0"}, {-100000s, "0"}, {-900s, "0"}, {-899500ms, "0"}, {-899s, "1"}, {0s, "900"},
    };
    for (const auto& c : cases) {
        FakeClockStore s;
        *s.now = TimePoint(c.since_epoch);
        auto grant = s.store.create_session();
        ASSERT_TRUE(grant.ok());
        EXPECT_EQ(grant->expiresAt, c.expires_at) << c.since_epoch.count();
    }
}

// The source's own error text reaches the caller unchanged, and no token is recorded for the
// failed attempt.
TEST(SessionGrant, FailsWhenTheRandomSourceFails) {
    SessionStore store("0.2.1", 1, [] { return kStart; },
                       [](std::span<std::uint8_t>) -> Status { return tolven::fail("Random bytes unavailable: EIO"); });
    auto grant = store.create_session();
    ASSERT_FALSE(grant.ok());
    EXPECT_EQ(grant.error(), "Random bytes unavailable: EIO");
    EXPECT_EQ(store.token_count_for_testing(), 0u);
}

TEST(SessionTokens, LiveFor899SecondsGoneAt900) {
    // The lifetime excludes its end point: 899999ms is still live and exactly 900s is not.
    const std::chrono::system_clock::duration live[] = {0s, 1s, 899s, 899999ms};
    const std::chrono::system_clock::duration dead[] = {900s, 900001ms, 3600s};
    for (auto age : live) {
        // A new store for each age, since a refused token is dropped and would spoil the next
        // round.
        FakeClockStore s;
        const std::string token = s.token();
        *s.now = kStart + age;
        EXPECT_EQ(error_of(s.store.validate_session(token)), "ok") << age.count();
    }
    for (auto age : dead) {
        FakeClockStore s;
        const std::string token = s.token();
        *s.now = kStart + age;
        EXPECT_EQ(error_of(s.store.validate_session(token)), "Missing or invalid bridge session token") << age.count();
        EXPECT_EQ(s.store.token_count_for_testing(), 0u);
        *s.now = kStart;  // gone for good, even if the clock goes back
        EXPECT_FALSE(s.store.validate_session(token).ok());
    }
}

TEST(SessionTokens, UseDoesNotExtendTheLifetime) {
    FakeClockStore s;
    const std::string token = s.token();
    // Fourteen successful uses, at 60s to 840s. If a use renewed the token, the check at 900s
    // would still pass it.
    for (auto age = 60s; age < 900s; age += 60s) {
        *s.now = kStart + age;
        EXPECT_TRUE(s.store.validate_session(token).ok()) << age.count();
    }
    *s.now = kStart + 900s;
    EXPECT_FALSE(s.store.validate_session(token).ok());
}

TEST(SessionTokens, CreationPurgesExpiredEntries) {
    // Two tokens are issued at 0s and one at 450s. The creation at 900s drops the first two, which
    // have just expired, and adds its own, so the count goes from 3 to 2.
    FakeClockStore s;
    s.token();
    s.token();
    *s.now = kStart + 450s;
    const std::string later = s.token();
    EXPECT_EQ(s.store.token_count_for_testing(), 3u);
    *s.now = kStart + 900s;
    s.token();
    EXPECT_EQ(s.store.token_count_for_testing(), 2u);
    EXPECT_TRUE(s.store.validate_session(later).ok());
}

TEST(SessionTokens, PurgeDropsExactlyTheExpiredOnesOldestFirst) {
    // Tokens made one second apart; at each instant exactly those at least 900 s old are gone.
    FakeClockStore s;
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) {
        *s.now = kStart + std::chrono::seconds(i);
        tokens.push_back(s.token());
    }
    struct Case {
        std::chrono::system_clock::duration at;
        std::size_t gone;  // the oldest this many are expired
    };
    const Case cases[] = {{899s, 0}, {900s, 1}, {900500ms, 1}, {902s, 3}, {902s, 3}, {905s, 6}};
    std::size_t gone_before = 0;
    for (const auto& c : cases) {
        *s.now = kStart + c.at;
        const std::uint64_t before = s.store.visited_entries_for_testing();
        EXPECT_FALSE(s.store.validate_session("not a token").ok());
        EXPECT_EQ(s.store.token_count_for_testing(), tokens.size() - c.gone) << c.at.count();
        // The purge looks at each entry it drops and at the first live one, then comes one look-up.
        const std::uint64_t looked_at = (c.gone - gone_before) + (c.gone < tokens.size() ? 1 : 0) + 1;
        EXPECT_EQ(s.store.visited_entries_for_testing() - before, looked_at) << c.at.count();
        gone_before = c.gone;
        for (std::size_t i = 0; i < tokens.size(); ++i)
            EXPECT_EQ(s.store.validate_session(tokens[i]).ok(), i >= c.gone) << c.at.count() << " token " << i;
    }
}

TEST(SessionTokens, AClockSteppedBackStillPurgesByExpiry) {
    FakeClockStore s;
    const std::string first = s.token();
    *s.now = kStart - 10s;  // the wall clock was set back
    const std::string second = s.token();
    *s.now = kStart + 890s;  // the second one's 900 s are over, the first one's not yet
    EXPECT_FALSE(s.store.validate_session(second).ok());
    EXPECT_TRUE(s.store.validate_session(first).ok());
    EXPECT_EQ(s.store.token_count_for_testing(), 1u);
    *s.now = kStart + 900s;
    EXPECT_FALSE(s.store.validate_session(first).ok());
    EXPECT_EQ(s.store.token_count_for_testing(), 0u);
}

TEST(SessionTokens, TheSameTokenAgainKeepsOneEntryWithItsNewExpiry) {
    auto now = std::make_shared<TimePoint>(kStart);
    SessionStore store("0.2.1", 1, [now] { return *now; }, [](std::span<std::uint8_t> out) -> Status {
        std::fill(out.begin(), out.end(), std::uint8_t{7});
        return {};
    });
    const auto a = store.create_session();
    *now = kStart + 600s;
    const auto b = store.create_session();
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a->token, b->token);
    EXPECT_EQ(store.token_count_for_testing(), 1u);
    *now = kStart + 1000s;
    EXPECT_TRUE(store.validate_session(a->token).ok());
    *now = kStart + 1500s;
    EXPECT_FALSE(store.validate_session(a->token).ok());
    EXPECT_EQ(store.token_count_for_testing(), 0u);
}

TEST(SessionTokens, WorkDoesNotGrowWithTheNumberOfStoredTokens) {
    // A counter stands in for the random source, so that many tokens are made quickly.
    struct Case {
        std::size_t stored;
    };
    const Case cases[] = {{0}, {1}, {1000}, {40000}};
    std::vector<std::uint64_t> costs;
    for (const auto& c : cases) {
        auto counter = std::make_shared<std::uint64_t>(0);
        SessionStore store("0.2.1", 1, [] { return kStart; }, [counter](std::span<std::uint8_t> out) -> Status {
            std::uint64_t n = ++*counter;
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            for (std::size_t i = 0; i < sizeof n; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
            return {};
        });
        std::string kept;
        for (std::size_t i = 0; i < c.stored; ++i) kept = store.create_session()->token;
        ASSERT_EQ(store.token_count_for_testing(), c.stored);
        const std::uint64_t before = store.visited_entries_for_testing();
        EXPECT_FALSE(store.validate_session("0000").ok());
        if (!kept.empty()) EXPECT_TRUE(store.validate_session(kept).ok());
        else EXPECT_FALSE(store.validate_session(kept).ok());
        ASSERT_TRUE(store.create_session().ok());
        costs.push_back(store.visited_entries_for_testing() - before);
    }
    // Each check looks at the front of the expiry order and makes one look-up; creation only the front.
    for (std::size_t i = 1; i < costs.size(); ++i) EXPECT_LE(costs[i], costs[0] + 3) << cases[i].stored;
    EXPECT_LE(costs.back(), 5u);
}

TEST(SessionTokens, ExactBytesOnly) {
    FakeClockStore s;
    const std::string token = s.token();
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // A token made of digits alone would equal its upper-case form and make that row meaningless,
    // so the test stops here in that very unlikely case.
    ASSERT_NE(upper, token);
    // Letter case, surrounding spaces, one digit fewer and one digit more must all be refused: the
    // store neither trims nor folds what it is given.
    const std::string refused[] = {upper, token + " ", " " + token, token.substr(0, 63), token + "0", ""};
    for (const auto& t : refused)
        EXPECT_EQ(error_of(s.store.validate_session(t)), "Missing or invalid bridge session token") << t;
    // Near misses leave the real token in place.
    EXPECT_TRUE(s.store.validate_session(token).ok());
}

TEST(SessionTokens, TwoHandshakesTwoLiveTokens) {
    FakeClockStore s;
    const std::string a = s.token();
    const std::string b = s.token();
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_lower_hex_token(a));
    EXPECT_TRUE(is_lower_hex_token(b));
    EXPECT_TRUE(s.store.validate_session(a).ok());
    EXPECT_TRUE(s.store.validate_session(b).ok());
}

TEST(SessionSelection, ReplaceReleaseAndSharedBetweenCopies) {
    FakeClockStore s;
    EXPECT_EQ(s.store.selected_session(), std::nullopt);
    EXPECT_TRUE(s.store.release_session().ok());  // nothing selected: still fine

    // The methods are const and act on shared state, so a const copy can select and release for
    // the original too. The later of the two selections replaces the earlier one.
    const SessionStore copy = s.store;
    ASSERT_TRUE(copy.select_session("vx24-usb-A", "A").ok());
    ASSERT_TRUE(s.store.select_session("vx24-usb-B", "B").ok());
    EXPECT_EQ(copy.selected_session(), std::make_pair(std::string("vx24-usb-B"), std::string("B")));

    // The selection belongs to the process, not to a token: it outlives every token.
    const std::string token = s.token();
    *s.now = kStart + 2000s;
    EXPECT_FALSE(s.store.validate_session(token).ok());
    EXPECT_TRUE(s.store.selected_session().has_value());

    ASSERT_TRUE(copy.release_session().ok());
    EXPECT_EQ(s.store.selected_session(), std::nullopt);
    EXPECT_TRUE(s.store.release_session().ok());
}

// The callback runs after the change and before anyone else can see or change the store.
TEST(SessionSelection, CallbackRunsUnderTheSameLock) {
    FakeClockStore s;
    int runs = 0;
    // Declared outside the callback because the destructor of a future from `std::async` waits for
    // its task. Inside, it would wait for a reader that is itself waiting for the lock the
    // callback runs under, and neither would finish.
    std::future<std::optional<std::pair<std::string, std::string>>> reader;
    ASSERT_TRUE(s.store
                    .select_session_and("vx24-usb-A", "A",
                                        [&] {
                                            ++runs;
                                            // The read has to come from another thread to show
                                            // that others are kept out while the callback runs.
                                            reader = std::async(std::launch::async,
                                                                [&] { return s.store.selected_session(); });
                                            // A timeout is the expected result: had the reader
                                            // finished within 50ms, the lock would not have been
                                            // held.
                                            EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
                                        })
                    .ok());
    EXPECT_EQ(runs, 1);
    // The reader waited for the lock and then saw the new selection.
    EXPECT_EQ(reader.get(), std::make_pair(std::string("vx24-usb-A"), std::string("A")));

    // The same counter goes on, so 2 means that the release callback ran exactly once.
    ASSERT_TRUE(s.store.release_session_and([&] { ++runs; }).ok());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(s.store.selected_session(), std::nullopt);
}

TEST(SessionLock, BrokenForGoodByAFailureUnderTheLock) {
    FakeClockStore s;
    const std::string token = s.token();
    ASSERT_TRUE(s.store.select_session("vx24-usb-A", "A").ok());
    EXPECT_TRUE(s.store.validate_session(token).ok());

    // The exception is not swallowed: it reaches the caller, and the store is broken from then on.
    EXPECT_THROW(s.store.run_locked_for_testing([] { throw std::runtime_error("broken invariant"); }),
                 std::runtime_error);

    // Copied after the failure, to show that the broken state is shared and a copy does not start
    // afresh.
    const SessionStore copy = s.store;
    // The cast gives both list elements the same type, which the deduced initializer list
    // requires.
    for (const SessionStore* store : {static_cast<const SessionStore*>(&s.store), &copy}) {
        // This method has no error to return, so a broken store answers as if nothing were
        // selected, even though a selection was made before the failure.
        EXPECT_EQ(store->selected_session(), std::nullopt);
        auto grant = store->create_session();
        ASSERT_FALSE(grant.ok());
        EXPECT_EQ(grant.error(), "Session store lock poisoned");
        EXPECT_EQ(error_of(store->validate_session(token)), "Session store lock poisoned");
        EXPECT_EQ(error_of(store->select_session("vx24-usb-B", "B")), "Session store lock poisoned");
        EXPECT_EQ(error_of(store->release_session()), "Session store lock poisoned");
        // On a broken store the callbacks must not run at all, since the change they would follow
        // did not happen.
        bool ran = false;
        EXPECT_FALSE(store->select_session_and("vx24-usb-B", "B", [&] { ran = true; }).ok());
        EXPECT_FALSE(store->release_session_and([&] { ran = true; }).ok());
        EXPECT_FALSE(ran);
    }
}

// A caller's callback runs inside the locked section, so an exception from it does the same damage
// as one from the store's own work. Callbacks should handle their failures before returning.
TEST(SessionLock, ACallbackThatThrowsBreaksIt) {
    FakeClockStore s;
    EXPECT_THROW((void)s.store.release_session_and([] { throw std::logic_error("publish failed"); }),
                 std::logic_error);
    EXPECT_EQ(error_of(s.store.select_session("vx24-usb-A", "A")), "Session store lock poisoned");
}

// What matters is whether an exception leaves the section, not whether one was thrown within it.
TEST(SessionLock, AFailureCaughtInsideTheLockedSectionLeavesItSound) {
    FakeClockStore s;
    s.store.run_locked_for_testing([] {
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
    });
    EXPECT_TRUE(s.store.select_session("vx24-usb-A", "A").ok());
    EXPECT_TRUE(s.store.create_session().ok());
}

// An exception that was already in flight when the section was entered must not count. A check
// made on leaving therefore has to compare with the state on entry; merely asking whether the
// stack is unwinding would break the store here.
TEST(SessionLock, AStoreBuiltWhileUnwindingIsSound) {
    FakeClockStore s;
    struct UsesStoreDuringUnwind {
        SessionStore& store;
        bool& selected;
        // Runs while the `runtime_error` below unwinds the try block, and hands its result out
        // through a reference because a destructor cannot return one.
        ~UsesStoreDuringUnwind() { selected = store.select_session("vx24-usb-A", "A").ok(); }
    };
    bool selected = false;
    try {
        UsesStoreDuringUnwind user{s.store, selected};
        throw std::runtime_error("unrelated");
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(selected);
    EXPECT_TRUE(s.store.selected_session().has_value());
}

TEST(SystemRandom, FillsLargeBuffersAndDiffers) {
    // One mebibyte is far more than a system random call is bound to deliver at once, so the
    // filling has to go on until the buffer is full. Both vectors start out zeroed, which is what
    // makes an unfilled tail visible.
    std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
    ASSERT_TRUE(tolven::platform::fill_random_bytes(a).ok());
    ASSERT_TRUE(tolven::platform::fill_random_bytes(b).ok());
    EXPECT_NE(a, b);
    // A short read left unfilled would leave a long zero tail.
    EXPECT_NE(std::count(a.end() - 64, a.end(), 0), 64);
    // A request for no bytes is a success, not an error.
    std::array<std::uint8_t, 0> none{};
    EXPECT_TRUE(tolven::platform::fill_random_bytes(none).ok());
}

// Leaves out the clock and the byte source, so the default arguments are what is tested.
TEST(SystemRandom, DefaultStoreUsesIt) {
    SessionStore store("0.2.1", 1);
    auto a = store.create_session();
    auto b = store.create_session();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(is_lower_hex_token(a->token));
    EXPECT_NE(a->token, b->token);
    EXPECT_TRUE(store.validate_session(a->token).ok());
}
