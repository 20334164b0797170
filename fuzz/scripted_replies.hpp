#pragma once
// A scripted peer for the import targets: the input is cut at 0x1E bytes into reply bodies, handed out
// one per request in order (the last one again when they run out, with status 200). "ID?" in a body
// becomes the id of the request it answers, so that the fuzzer need not guess ids.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "json/parse.hpp"

namespace tolven::fuzz {

class ScriptedReplies {
public:
    explicit ScriptedReplies(std::string_view input) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t cut = input.find('\x1e', start);
            bodies_.emplace_back(input.substr(start, cut == std::string_view::npos ? cut : cut - start));
            if (cut == std::string_view::npos) break;
            start = cut + 1;
        }
    }

    // At most this many requests are answered; then the peer fails like a closed connection.
    static constexpr std::size_t kMaxRequests = 64;

    Result<http::HttpReply, http::HttpError> answer(const std::string& request_body) {
        if (++served_ > kMaxRequests) return fail(http::HttpError{});
        std::string body = bodies_[std::min(next_, bodies_.size() - 1)];
        ++next_;
        std::string id = "0";
        if (const auto request = json::parse_value(request_body))
            if (const auto* value = request->find("id"); value && value->as_number()) id = value->as_number()->text;
        for (std::size_t at = body.find("ID?"); at != std::string::npos; at = body.find("ID?", at + id.size()))
            body.replace(at, 3, id);
        http::HttpReply reply;
        reply.status = 200;
        reply.body = std::move(body);
        return reply;
    }

private:
    std::vector<std::string> bodies_;
    std::size_t next_ = 0;
    std::size_t served_ = 0;
};

// Runs one task to its end on a private io_context; an exception out of it propagates.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> out;
    auto body = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); };
    boost::asio::co_spawn(io, body(), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
    io.run();
    return std::move(*out);
}

}  // namespace tolven::fuzz
