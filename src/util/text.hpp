#pragma once
// Text helpers shared by every module: UTF-8 checks and repair, Unicode white-space trimming, ASCII case.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolven::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// One UTF-8 character at s[at] (at < s.size()): its code point and length, or, when the bytes there are
// not well-formed, valid false and the length of the maximal invalid subpart (at least 1).
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Char decode_utf8_at(std::string_view s, std::size_t at);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

// The value of one hexadecimal digit (either letter case), or -1.
int hex_digit_value(unsigned char c);

// Decodes %XX sequences; "%zz" and a lone "%" stay as they are.
std::string percent_decode(std::string_view s);

// Well-formed UTF-8 from any bytes: each maximal invalid subpart becomes one U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// A closed range of code points, for the property tables of the modules that need one.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// True when c lies in one of the ranges; the table is sorted by first and its ranges are disjoint.
bool in_code_point_ranges(std::span<const CodePointRange> ranges, char32_t c);

// The Unicode White_Space property (not isspace: it also covers U+0085, U+00A0, U+2000..U+200A, ...).
bool is_unicode_white_space(char32_t c);

// Trims Unicode white space at both ends of UTF-8 text. Bytes that are not valid UTF-8 are kept.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Trims only blanks and tabs (the white space a visible HTTP header value can hold).
std::string_view trim_blanks(std::string_view s);

// True when part occurs in s (the empty part occurs everywhere).
bool contains(std::string_view s, std::string_view part);

std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
bool starts_with_ascii_case_insensitive(std::string_view s, std::string_view prefix);

// Splits at every occurrence of the separator; empty pieces are kept.
std::vector<std::string_view> split(std::string_view s, char separator);

// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// Lines separated by "\n" or "\r\n" (a lone trailing line break makes no empty last line).
std::vector<std::string_view> lines(std::string_view s);

}  // namespace tolven::text
