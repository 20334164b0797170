#pragma once
// One client connection held in memory, for the connection task without sockets (fuzzing): the client
// has sent all of `input` and shut its sending side; what the server writes is appended to `output`.
// Every operation completes at once, through the executor, as a socket's would with all bytes there.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolven::http {

class MemoryStream {
public:
    using executor_type = boost::asio::any_io_executor;

    MemoryStream(executor_type executor, std::string_view input, std::string& output)
        : executor_(std::move(executor)), input_(input), output_(&output) {}

    executor_type get_executor() const { return executor_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(input_));
                input_.remove_prefix(n);
                boost::system::error_code ec;
                if (n == 0 && boost::asio::buffer_size(into) != 0) ec = boost::asio::error::eof;
                complete(std::move(handler), ec, n);
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& from) {
                boost::system::error_code ec;
                std::size_t n = 0;
                if (send_shut_) {
                    ec = boost::asio::error::broken_pipe;
                } else {
                    const auto end = boost::asio::buffer_sequence_end(from);
                    for (auto it = boost::asio::buffer_sequence_begin(from); it != end; ++it) {
                        const boost::asio::const_buffer piece(*it);
                        output_->append(static_cast<const char*>(piece.data()), piece.size());
                        n += piece.size();
                    }
                }
                complete(std::move(handler), ec, n);
            },
            token, buffers);
    }

    // The same face as the socket under a stream with time limits: none are needed, nothing ever waits.
    MemoryStream& socket() { return *this; }
    template <class Duration>
    void expires_after(Duration) {}
    void expires_never() {}

    // The client has sent everything: the connection is readable at once.
    template <class Token>
    auto async_wait(boost::asio::socket_base::wait_type, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                boost::asio::post(executor_, boost::beast::bind_front_handler(std::move(handler),
                                                                              boost::system::error_code{}));
            },
            token);
    }

    std::size_t receive(const boost::asio::mutable_buffer& into, boost::asio::socket_base::message_flags flags,
                        boost::system::error_code& ec) {
        ec = {};
        const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(input_));
        if ((flags & boost::asio::socket_base::message_peek) == 0) input_.remove_prefix(n);
        return n;
    }

    void cancel(boost::system::error_code& ec) { ec = {}; }

    void shutdown(boost::asio::socket_base::shutdown_type what, boost::system::error_code& ec) {
        ec = {};
        if (what != boost::asio::socket_base::shutdown_receive) send_shut_ = true;
    }

private:
    template <class Handler>
    void complete(Handler handler, boost::system::error_code ec, std::size_t n) {
        boost::asio::post(executor_, boost::beast::bind_front_handler(std::move(handler), ec, n));
    }

    executor_type executor_;
    std::string_view input_;
    std::string* output_;
    bool send_shut_ = false;
};

}  // namespace tolven::http
