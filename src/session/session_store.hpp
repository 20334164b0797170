#pragma once
// The process-wide store of session tokens and of the one selected remote. Every copy of a store
// shares the same state; one mutex guards it, and each operation takes it once, briefly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "records/records.hpp"
#include "util/result.hpp"

namespace tolven::session {

inline constexpr std::chrono::seconds kSessionLifetime{900};
inline constexpr std::size_t kTokenBytes = 32;

inline constexpr std::string_view kLockPoisoned = "Session store lock poisoned";
inline constexpr std::string_view kUnknownToken = "Missing or invalid bridge session token";

class SessionStore {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

    // The system clock and the system's cryptographic random source.
    SessionStore(std::string version, std::uint16_t protocol);
    // Tests give their own clock and source.
    SessionStore(std::string version, std::uint16_t protocol, Clock clock, RandomSource random);

    // A new token, live for 900 seconds from now. Fails when the random source or the lock fails.
    Result<records::SessionGrant> create_session() const;

    // Succeeds while the token (exact bytes) is live; never extends its lifetime.
    Status validate_session(std::string_view token) const;

    // The selected (device id, serial); none when nothing is selected or the lock is broken.
    std::optional<std::pair<std::string, std::string>> selected_session() const;

    // Replaces the selection.
    Status select_session(std::string device_id, std::string serial) const;
    // Clears the selection; clearing an empty one succeeds.
    Status release_session() const;

    // The same, running while_locked after the change and before the lock is released, so that what
    // it publishes comes out in the order of the store's changes. It does not run on failure.
    Status select_session_and(std::string device_id, std::string serial,
                              const std::function<void()>& while_locked) const;
    Status release_session_and(const std::function<void()>& while_locked) const;

    // Test hooks: run f under the store's lock (an exception leaving f breaks the lock for good), and
    // count the stored tokens, expired ones not yet purged included, and count the stored entries that
    // purges and look-ups have looked at so far.
    void run_locked_for_testing(const std::function<void()>& f) const;
    std::size_t token_count_for_testing() const;
    std::uint64_t visited_entries_for_testing() const;

private:
    struct Shared;
    class Locked;

    std::string version_;
    std::shared_ptr<Shared> shared_;
    std::uint16_t protocol_;
    Clock clock_;
    RandomSource random_;
};

}  // namespace tolven::session
