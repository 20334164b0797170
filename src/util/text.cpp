#include "util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tolven::text {
namespace {

// Decodes one UTF-8 sequence at s[i]. Answers the code point and sets len, or answers -1 with len set
// to the length of the maximal invalid subpart (at least 1).
long decode_one(std::string_view s, std::size_t i, std::size_t& len) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t need = 0;
    // Bounds for the second byte only. Narrowing them after E0, ED, F0 and F4 refuses overlong
    // forms, surrogates and values above U+10FFFF before a code point is built.
    unsigned lo = 0x80, hi = 0xBF;
    long cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        len = 1;
        return -1;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) {
            // The text ends inside the sequence: for E2 82 at the end, k is 2, so both bytes form
            // one invalid part.
            len = k;
            return -1;
        }
        const unsigned char b = byte(i + k);
        const unsigned l = (k == 1) ? lo : 0x80;
        const unsigned h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is not counted, so it is decoded afresh next time. For E2 28 the
            // length is 1 and the "(" survives.
            len = k;
            return -1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    len = need + 1;
    return cp;
}


// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters are never altered.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the white-space character that ends at s[end-1], or 0.
std::size_t white_space_suffix(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes to a possible lead byte, as a UTF-8
    // character has at most four bytes.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        const std::size_t start = end - len;
        const unsigned char b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t got = 0;
        const long cp = decode_one(s, start, got);
        // The character must end exactly at end. For a space followed by a stray 0x80, len is 2
        // but got is 1, so the stray byte is not trimmed away with the space.
        if (cp < 0 || got != len) return 0;
        return is_unicode_white_space(static_cast<char32_t>(cp)) ? len : 0;
    }
    return 0;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view s, std::size_t at) {
    std::size_t length = 0;
    const long cp = decode_one(s, at, length);
    if (cp < 0) return Utf8Char{0, length, false};
    return Utf8Char{static_cast<char32_t>(cp), length, true};
}

// Picks the shortest form by range: U+00E9 is below 0x800 and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the very end is copied as it stands.
        const int hi = (s[i] == '%' && i + 2 < s.size()) ? hex_digit_value(static_cast<unsigned char>(s[i + 1])) : -1;
        const int lo = hi >= 0 ? hex_digit_value(static_cast<unsigned char>(s[i + 2])) : -1;
        if (lo >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". Output is not scanned again, so "%2541" becomes
            // "%41". The decoded bytes may be invalid UTF-8; callers that need text must check.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = 0;
        if (decode_one(bytes, i, len) < 0) return false;
        i += len;
    }
    return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = 0;
        if (decode_one(bytes, i, len) < 0) {
            // These three bytes are U+FFFD in UTF-8.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool in_code_point_ranges(std::span<const CodePointRange> ranges, char32_t c) {
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != ranges.begin() && c <= std::prev(after)->last;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 0;
        const long cp = decode_one(s, i, len);
        // An invalid byte stops the trimming and stays in the result.
        if (cp < 0 || !is_unicode_white_space(static_cast<char32_t>(cp))) break;
        i += len;
    }
    return s.substr(i);
}

// Walks backwards one whole character at a time, since white space such as U+3000 takes several
// bytes.
std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t len = white_space_suffix(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_blanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string to_ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Folds ASCII letters only; other bytes must match exactly. Equal sizes are checked first, which
// keeps the index valid for both views.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool starts_with_ascii_case_insensitive(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ascii_case_insensitive(s.substr(0, prefix.size()), prefix);
}

// Answers one piece more than there are separators: "a,,b" gives "a", "" and "b", and empty text
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(separator, start);
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    // word is the start of the word being read, with npos meaning that none is open.
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        std::size_t len = 0;
        const long cp = decode_one(s, i, len);
        // Invalid bytes count as part of a word.
        const bool ws = cp >= 0 && is_unicode_white_space(static_cast<char32_t>(cp));
        if (ws) {
            if (word != std::string_view::npos) out.push_back(s.substr(word, i - word));
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = i;
        }
        i += len;
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (word != std::string_view::npos) out.push_back(s.substr(word));
    return out;
}

// Empty text gives no lines, while "\n" gives one empty line. One "\r" is also dropped from a last
// line that has no "\n".
std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        std::size_t end = (nl == std::string_view::npos) ? s.size() : nl;
        std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace tolven::text
