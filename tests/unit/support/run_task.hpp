#pragma once
// Runs one coroutine task of a unit test on a single-thread context of its own, to its end.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <utility>

namespace tolven::test_support {

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// The task's result (which need not be default-constructible) once the context has run out of work.
template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, as_optional(std::move(task)), boost::asio::use_future);
    context.run();
    return std::move(*future.get());
}

}  // namespace tolven::test_support
