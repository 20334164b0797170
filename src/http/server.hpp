#pragma once
// The HTTP/1.1 server: one task per accepted connection, reading the request head first and the body
// only when the route asks for it; keep-alive; connection upgrade for 101 replies.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "http/memory_stream.hpp"
#include "http/router.hpp"

namespace tolven::http {

// Accepts connections for ever, serving each in a task of its own.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const Router> router);

// Serves one connection until it closes (exposed for tests).
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router);
// The same over a connection held in memory (fuzzing).
boost::asio::awaitable<void> serve_connection(MemoryStream stream, std::shared_ptr<const Router> router);

// The bytes of a reply as the server writes them (status line, headers, content-length, date, body).
std::string serialize_response(const Response& response, bool head, bool close);

}  // namespace tolven::http
