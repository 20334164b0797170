#include "http/message.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tolven::http {

void Headers::add(std::string name, std::string value) {
    // Lowered where it stands: the name's own storage becomes the stored name.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    items_.push_back(Header{std::move(name), std::move(value)});
}

// The pointer refers into items_, so a later add or set can leave it dangling.
const std::string* Headers::first(std::string_view name) const {
    for (const auto& h : items_)
        if (text::equals_ascii_case_insensitive(h.name, name)) return &h.value;
    return nullptr;
}

// With a=1, b=2, a=3, setting a to 9 leaves a=9, b=2. An absent name is appended through add.
void Headers::set(std::string_view name, std::string value) {
    bool placed = false;
    for (auto it = items_.begin(); it != items_.end();) {
        if (text::equals_ascii_case_insensitive(it->name, name)) {
            if (!placed) {
                it->value = std::move(value);
                placed = true;
                ++it;
            } else {
                it = items_.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!placed) add(std::string(name), std::move(value));
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(c); });
}

bool is_visible_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// Judges the first value alone: when that one is not visible, a later duplicate is not tried.
std::optional<std::string_view> visible_header(const Headers& headers, std::string_view name) {
    const std::string* value = headers.first(name);
    if (value == nullptr || !is_visible_header_value(*value)) return std::nullopt;
    return std::string_view(*value);
}

Response empty_response(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

Response text_response(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.headers.add("content-type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

Response json_response(std::string body) {
    Response r;
    r.status = 200;
    r.headers.add("content-type", "application/json");
    r.body = std::move(body);
    return r;
}

}  // namespace tolven::http
