#pragma once
// Helpers of the diagnostics unit tests: a way to await one task on a private io_context.

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "support/run_task.hpp"

namespace tolven::diagnostics_test {

// The task's result (which need not be default-constructible) once the context has run out of work.
template <class T>
T await_on_own_context(boost::asio::awaitable<T> task) {
    return test_support::run(std::move(task));
}

}  // namespace tolven::diagnostics_test
