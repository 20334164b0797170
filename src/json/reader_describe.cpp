// The {found} texts of the shape failures: how the offending token is named to the web app.

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "json/reader.hpp"
#include "json/reader_unicode.hpp"

namespace tolven::json::found {

namespace {

// Decodes one code point of valid UTF-8 starting at i and advances i.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    // Plain char may be signed, so without the cast a lead byte such as 0xC3 would be negative and
    // pass the ASCII test below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    // The lead byte picks the length, and the size test keeps the reads inside the view. A
    // sequence cut off by the end fails the longer tests too and reaches the fallback.
    if (b0 < 0xE0 && i + 1 < s.size()) {
        // For bytes C3 A9 this gives (3 << 6) | 0x29 = 0xE9.
        char32_t c = ((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return c;
    }
    if (b0 < 0xF0 && i + 2 < s.size()) {
        char32_t c = ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return c;
    }
    if (i + 3 < s.size()) {
        char32_t c = ((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                     (byte(i + 3) & 0x3F);
        i += 4;
        return c;
    }
    // Still advances one byte, so a caller looping on i terminates.
    i += 1;
    return 0xFFFD;
}

}  // namespace

std::string null() { return "null"; }

std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// A separate unsigned overload keeps values above the signed maximum from printing as negative.
std::string integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

// Plain decimal with the shortest digits that read back as the same double, and always a decimal
// point: 1.5, 100.0, -0.0, 0.0001.
std::string floating(double value) {
    std::string text;
    // NaN and infinities have no digits or exponent to take apart, so they are handled before the
    // split.
    if (std::isnan(value)) {
        text = "NaN";
    } else if (std::isinf(value)) {
        text = value < 0 ? "-inf" : "inf";
    } else {
        std::array<char, 64> buffer{};
        auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
        std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
        // The sign comes off first so that digits.size() counts digits only. Negative zero carries
        // a sign here as well, which is how -0.0 keeps it.
        bool negative = !scientific.empty() && scientific.front() == '-';
        if (negative) scientific.remove_prefix(1);
        std::size_t e = scientific.find('e');
        std::string digits;
        for (char c : scientific.substr(0, e)) {
            if (c != '.') digits += c;
        }
        int exponent = 0;
        std::string_view exp_text = scientific.substr(e + 1);
        // from_chars accepts a minus but not a plus, and on failure would leave exponent at 0.
        if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
        int point = exponent + 1;  // digits before the decimal point
        int count = static_cast<int>(digits.size());
        if (negative) text += '-';
        // 1e-04 gives point -3, so three zeros go before the digit: 0.0001.
        if (point <= 0) {
            text += "0.";
            text.append(static_cast<std::size_t>(-point), '0');
            text += digits;
        } else if (point >= count) {
            // 1e+02 gives point 3 with one digit, so two zeros are added: 100.0.
            text += digits;
            text.append(static_cast<std::size_t>(point - count), '0');
            text += ".0";
        } else {
            // 1.25e+01 gives digits 125 and point 2: 12.5.
            text += digits.substr(0, static_cast<std::size_t>(point));
            text += '.';
            text += digits.substr(static_cast<std::size_t>(point));
        }
    }
    return "floating point `" + text + "`";
}

// The text in double quotes, escaped for reading: \" \\ \t \r \n \0, other invisible characters as
// \u{hex}.
std::string string(std::string_view utf8) {
    std::string out = "string \"";
    // The header has no increment because decode_utf8 moves i past each character.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t start = i;
        char32_t c = decode_utf8(utf8, i);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (detail::needs_unicode_escape(c)) {
            std::array<char, 16> hex{};
            auto r = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(c), 16);
            out += "\\u{";
            out.append(hex.data(), r.ptr);
            out += '}';
        } else {
            // Copies the source bytes from start up to the advanced i, so nothing is encoded
            // again.
            out.append(utf8.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string sequence() { return "sequence"; }

std::string map() { return "map"; }

}  // namespace tolven::json::found
