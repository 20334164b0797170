#pragma once
// What every fuzz target shares: the input as text, and the oracle check that aborts (so that libFuzzer
// keeps the input) with a line saying which property broke.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolven::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

// The JSON grammar of RFC 8259 on UTF-8 text, with nothing else (no depth cap, no limit on numbers, a
// lone surrogate escape allowed as the grammar allows it): the referee for the project's own reader.
// Iterative, so any depth is fine.
inline bool is_json_text(std::string_view s) {
    std::size_t i = 0;
    const auto ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    };
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    const auto utf8 = [&]() -> bool {  // one non-ASCII character at i
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned c = b(i);
        std::size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        else return false;
        if (i + n >= s.size()) return false;
        if (b(i + 1) < lo || b(i + 1) > hi) return false;
        for (std::size_t k = 2; k <= n; ++k)
            if (b(i + k) < 0x80 || b(i + k) > 0xBF) return false;
        i += n + 1;
        return true;
    };
    const auto string = [&]() -> bool {  // at the opening quote
        ++i;
        for (;;) {
            if (i >= s.size()) return false;
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') { ++i; return true; }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= s.size()) return false;
                const char e = s[i++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++i)
                        if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            } else if (c >= 0x80) {
                if (!utf8()) return false;
            } else {
                ++i;
            }
        }
    };
    const auto scalar = [&]() -> bool {
        if (s[i] == '"') return string();
        for (std::string_view word : {"true", "false", "null"})
            if (s.substr(i, word.size()) == word) { i += word.size(); return true; }
        if (s[i] == '-') ++i;
        if (i < s.size() && s[i] == '0') ++i;
        else if (!digits()) return false;
        if (i < s.size() && s[i] == '.') { ++i; if (!digits()) return false; }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) return false;
        }
        return true;
    };
    std::string open;  // the brackets still open
    for (;;) {  // at a value
        ws();
        if (i >= s.size()) return false;
        if (s[i] == '[' || s[i] == '{') {
            const char bracket = s[i++];
            ws();
            if (i < s.size() && s[i] == (bracket == '[' ? ']' : '}')) {
                ++i;
            } else {
                open.push_back(bracket);
                if (bracket == '{') {
                    if (i >= s.size() || s[i] != '"' || !string()) return false;
                    ws();
                    if (i >= s.size() || s[i++] != ':') return false;
                }
                continue;
            }
        } else if (!scalar()) {
            return false;
        }
        for (;;) {  // after a value
            ws();
            if (open.empty()) return i == s.size();
            if (i >= s.size()) return false;
            const char bracket = open.back();
            if (s[i] == ',') {
                ++i;
                if (bracket == '{') {
                    ws();
                    if (i >= s.size() || s[i] != '"' || !string()) return false;
                    ws();
                    if (i >= s.size() || s[i++] != ':') return false;
                }
                break;
            }
            if (s[i] != (bracket == '[' ? ']' : '}')) return false;
            ++i;
            open.pop_back();
        }
    }
}

}  // namespace tolven::fuzz
