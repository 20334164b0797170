#pragma once
// Requests and replies as the bridge's handlers see them, independent of the wire library.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace tolven::http {

struct Header {
    std::string name;  // lower case
    std::string value;
};

class Headers {
public:
    void add(std::string name, std::string value);
    void reserve(std::size_t count) { items_.reserve(count); }
    // The first value sent under this name (names compare without regard to ASCII case).
    const std::string* first(std::string_view name) const;
    // Replaces every value of this name with one value, kept at the place of the first.
    void set(std::string_view name, std::string value);
    bool contains(std::string_view name) const { return first(name) != nullptr; }
    const std::vector<Header>& all() const { return items_; }

private:
    std::vector<Header> items_;
};

// A token character of HTTP (method and header names, media types): a digit, a letter or one of
// !#$%&'*+-.^_`|~.
bool is_token_char(unsigned char c);
// One or more token characters.
bool is_token(std::string_view s);

// A header value counts only when every byte is a tab or lies in 0x20..0x7E; otherwise it is absent.
bool is_visible_header_value(std::string_view value);
// The first value under this name, when it is visible.
std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method;  // as sent
    std::string target;  // the raw request-target
    std::string path;    // the path of the target, still percent-encoded
    std::optional<std::string> query;
    unsigned version = 11;  // 10 or 11
    Headers headers;
};

struct Response {
    unsigned status = 200;
    Headers headers;
    std::string body;
    // For a 101 reply: receives the raw connection once the reply has been written.
    std::function<void(boost::asio::ip::tcp::socket)> on_upgrade;
};

Response empty_response(unsigned status);
Response text_response(unsigned status, std::string body);  // text/plain; charset=utf-8
Response json_response(std::string body);                   // 200 application/json

}  // namespace tolven::http
