#pragma once
// The percent-encoding that the URL parser and its host parser share: one byte at a time, by set.

#include <string>
#include <string_view>

namespace tolven::http::url_percent {

// The C0 control percent-encode set; every byte above 0x7E is in it (and in every larger set), so
// encoding byte by byte gives the UTF-8 percent-encoding of each code point.
inline bool in_c0_control_set(unsigned char c) { return c <= 0x1F || c > 0x7E; }

// The byte as "%XX" (upper-case hex) when it is in the set, else as itself.
inline void append_encoded(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    if (in_set(c)) {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

}  // namespace tolven::http::url_percent
