#pragma once
// A set of started tasks whose results are taken in the order the tasks finish. Dropping the set raises
// its stop flag, which long tasks consult between steps; results that arrive after that are discarded.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace tolven::discovery {

using StopFlag = std::shared_ptr<const std::atomic<bool>>;

template <class T>
class JoinSet {
public:
    struct Finished {
        std::exception_ptr failure;  // set when the task ended abnormally
        T value;
    };

    // capacity: how many tasks will be spawned at most (a finished task never waits for a reader).
    JoinSet(boost::asio::any_io_executor executor, std::size_t capacity)
        : channel_(std::make_shared<Channel>(std::move(executor), capacity)),
          stop_(std::make_shared<std::atomic<bool>>(false)) {}
    JoinSet(const JoinSet&) = delete;
    JoinSet& operator=(const JoinSet&) = delete;
    ~JoinSet() { stop_->store(true); }

    template <class Where>
    void spawn(Where&& where, boost::asio::awaitable<T> task) {
        ++pending_;
        boost::asio::co_spawn(std::forward<Where>(where), std::move(task),
                              [channel = channel_](std::exception_ptr failure, T value) {
                                  channel->try_send(boost::system::error_code{}, failure, std::move(value));
                              });
    }

    std::size_t pending() const { return pending_; }
    StopFlag stop_flag() const { return stop_; }

    // The next task to finish. Only while pending() > 0.
    boost::asio::awaitable<Finished> next() {
        --pending_;
        auto [ec, failure, value] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec && !failure) failure = std::make_exception_ptr(boost::system::system_error(ec));
        co_return Finished{failure, std::move(value)};
    }

private:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, T)>;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::size_t pending_ = 0;
};

}  // namespace tolven::discovery
