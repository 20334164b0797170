/*
 * Lets a function return either a value or an error without throwing. `fail` wraps the error in a
 * Failure, which converts implicitly into the error side of the Result being returned, so the
 * value type need not be named at the failing line. Callers test ok() before taking value() or
 * error(); asserts guard that order.
 */
#pragma once
// Failures are values: an operation answers its result or its error (usually the message text).

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolven {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* error) { return Failure<std::string>{std::string(error)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Choosing the alternative by index keeps the two sides apart even when T and E are the same
    // type, such as std::string.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Takes part in overload resolution only if E can be constructed from U.
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, U>>>
    Result(Failure<U> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class U, class = std::enable_if_t<std::is_constructible_v<E, U>>>
    Result(Failure<U> f) : error_(std::move(f.error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    E& error() & { assert(!ok_); return error_; }
    const E& error() const& { assert(!ok_); return error_; }

private:
    // Default-constructed on success, so E needs a default constructor here.
    E error_{};
    bool ok_ = true;
};

using Status = Result<void, std::string>;

}  // namespace tolven
