/*
 * Reads JSON text through a cursor that moves forward, and hands failures back as values with a
 * message, a position and a path. Reader methods consume single tokens, the list and object
 * helpers step between brackets, commas and keys, and the typed functions build strings, numbers,
 * lists and records on both. The typed functions share one Path, pushed before a child is read and
 * popped afterwards, and an error copies it while it still names the child. A successful enter()
 * has to be paired with leave(), or the depth left for the rest of the document shrinks.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/text.hpp"

namespace tolven::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Bytes that end a run of plain string content.
bool ends_string_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

int hex_value(unsigned char c) { return text::hex_digit_value(c); }

void append_utf8(std::string& out, char32_t c) { text::append_utf8(out, c); }

// A shape error starts with neither position nor path, since no reader is at hand here;
// fix_position and at_path fill them in as the error travels up.
ReadError shape_error(std::string message) {
    ReadError error;
    error.category = ErrorCategory::Shape;
    error.message = std::move(message);
    return error;
}

// Attributes a failure to `path` unless a value nearer to it already did.
ReadError at_path(ReadError error, const Path& path) {
    // Errors travel from the inside out, so the first path set is the deepest one. The path is
    // copied here, which is why callers do this before path.pop().
    if (!error.path) error.path = path;
    return error;
}

// Whether a number text whose double conversion left the range is too large (rather than too small).
bool overflows(std::string_view text) {
    // Finds where the first nonzero digit stands relative to the decimal point and adds the
    // exponent. That rough magnitude is enough, because the conversion has already failed and the
    // value is extreme in one direction or the other. 1e400 gives 400 + 1, too large; 1e-400 gives
    // -400 + 1, too small.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    std::size_t int_start = i;
    while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view integer = text.substr(int_start, i - int_start);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        std::size_t f = ++i;
        while (i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) ++i;
        fraction = text.substr(f, i - f);
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        for (; i < text.size(); ++i) {
            // The cap keeps a very long exponent from overflowing signed arithmetic: from the cap,
            // one more digit reaches at most 10,000,000,000,009 before it is cut back, which long
            // long holds easily.
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    // The number grammar allows no leading zeros, so an integer part other than 0 starts with a
    // nonzero digit and its length gives the magnitude.
    if (integer != "0") return exponent + static_cast<long long>(integer.size()) > 0;
    std::size_t zeros = 0;
    while (zeros < fraction.size() && fraction[zeros] == '0') ++zeros;
    // With a zero integer part, each zero right after the point lowers the magnitude by one.
    // 0.001e400 has two of them and gives 400 - 2 - 1 = 397, too large; 0.001e-400 gives -403, too
    // small.
    return exponent - static_cast<long long>(zeros) - 1 >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Messages and descriptions

std::string_view syntax_message(SyntaxCode code) {
    // There is no default case, so a compiler that checks enum switches can point out a code added
    // without a message. The return behind the switch covers a value outside the enumeration.
    switch (code) {
        case SyntaxCode::EofWhileParsingList: return "EOF while parsing a list";
        case SyntaxCode::EofWhileParsingObject: return "EOF while parsing an object";
        case SyntaxCode::EofWhileParsingString: return "EOF while parsing a string";
        case SyntaxCode::EofWhileParsingValue: return "EOF while parsing a value";
        case SyntaxCode::ExpectedColon: return "expected `:`";
        case SyntaxCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case SyntaxCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case SyntaxCode::ExpectedSomeIdent: return "expected ident";
        case SyntaxCode::ExpectedSomeValue: return "expected value";
        case SyntaxCode::InvalidEscape: return "invalid escape";
        case SyntaxCode::InvalidNumber: return "invalid number";
        case SyntaxCode::NumberOutOfRange: return "number out of range";
        case SyntaxCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
        case SyntaxCode::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case SyntaxCode::KeyMustBeAString: return "key must be a string";
        case SyntaxCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
        case SyntaxCode::TrailingComma: return "trailing comma";
        case SyntaxCode::TrailingCharacters: return "trailing characters";
        case SyntaxCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case SyntaxCode::RecursionLimitExceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

bool Path::only_unknown() const {
    // An empty path counts as only unknown as well, because all_of is true for an empty range, so
    // text() prints no prefix for it.
    return std::all_of(segments_.begin(), segments_.end(),
                       [](const PathSegment& s) { return s.kind == PathSegment::Kind::Unknown; });
}

std::string Path::to_string() const {
    std::string out;
    // Empty for the first segment and a dot from then on; an index is written without it. Key a,
    // index 0, key b gives a[0].b, while a leading index gives [0].b.
    std::string_view separator;
    for (const PathSegment& segment : segments_) {
        switch (segment.kind) {
            case PathSegment::Kind::Index:
                out += '[';
                out += std::to_string(segment.index);
                out += ']';
                break;
            case PathSegment::Kind::Key:
                out += separator;
                out += segment.key;
                break;
            case PathSegment::Kind::Unknown:
                out += separator;
                out += '?';
                break;
        }
        separator = ".";
    }
    return out;
}

std::string ReadError::text() const {
    std::string out;
    if (path && !path->only_unknown()) {
        out += path->to_string();
        out += ": ";
    }
    out += message;
    if (position) {
        out += " at line ";
        out += std::to_string(position->line);
        out += " column ";
        out += std::to_string(position->column);
    }
    return out;
}

// For a value of the wrong kind, such as a string where a number belongs. A value of the right
// kind with content that cannot be accepted goes to invalid_value.
ReadError invalid_type(std::string_view found, std::string_view expected) {
    return shape_error("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
    return shape_error("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    return shape_error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

ReadError missing_field(std::string_view field) {
    return shape_error("missing field `" + std::string(field) + "`");
}

ReadError duplicate_field(std::string_view field) {
    return shape_error("duplicate field `" + std::string(field) + "`");
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    // The wording depends on how many names there are: none, one, two joined by "or", and from
    // three on a comma list introduced by "one of".
    std::string message = "unknown field `" + std::string(key) + "`, ";
    if (expected.empty()) {
        message += "there are no fields";
    } else if (expected.size() == 1) {
        message += "expected `" + std::string(expected[0]) + "`";
    } else if (expected.size() == 2) {
        message += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
    } else {
        message += "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) message += ", ";
            message += "`" + std::string(expected[i]) + "`";
        }
    }
    return shape_error(std::move(message));
}

// ---------------------------------------------------------------------------------------------------
// The reader: bytes, positions, tokens

std::optional<unsigned char> Reader::peek() const {
    // The cast keeps bytes from 0x80 up positive where char is signed; without it they would
    // compare as less than 0x20 and pass for control characters.
    if (index_ < bytes_.size()) return static_cast<unsigned char>(bytes_[index_]);
    return std::nullopt;
}

std::optional<unsigned char> Reader::next() {
    if (index_ < bytes_.size()) return static_cast<unsigned char>(bytes_[index_++]);
    return std::nullopt;
}

std::optional<unsigned char> Reader::skip_whitespace() {
    while (index_ < bytes_.size()) {
        char c = bytes_[index_];
        // The byte answered is not consumed, so the caller has to discard it before reading what
        // follows it.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return std::nullopt;
}

Position Reader::position_of(std::size_t index) const {
    // The column is the number of bytes between the last newline and index. For the text ab,
    // newline, cd and index 4, the line starts at 3 and the column is 1. Columns count bytes, not
    // characters. The scan runs from the start of the text, a cost paid when an error is built
    // rather than for each byte read.
    std::string_view before = bytes_.substr(0, index);
    Position position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = before.size() - line_start;
    return position;
}

// Names the last byte consumed, so it suits errors raised after next() or discard().
Position Reader::position() const { return position_of(index_); }

// Names the byte about to be read by counting one past the cursor: a bad first byte is at column
// 1, not 0. At the end of the input there is no such byte, and the minimum keeps the position on
// the last one.
Position Reader::peek_position() const { return position_of(std::min(bytes_.size(), index_ + 1)); }

ReadError Reader::error(SyntaxCode code) const {
    ReadError error;
    error.message = std::string(syntax_message(code));
    error.position = position();
    return error;
}

ReadError Reader::peek_error(SyntaxCode code) const {
    ReadError error;
    error.message = std::string(syntax_message(code));
    error.position = peek_position();
    return error;
}

ReadError Reader::fix_position(ReadError error) const {
    // A syntax error already holds the place where it was found and keeps it; an error without a
    // position takes the current cursor.
    if (!error.position) error.position = position();
    return error;
}

ReadStatus Reader::end() {
    if (skip_whitespace()) {
        ReadError trailing = peek_error(SyntaxCode::TrailingCharacters);
        // A path that is present but empty stops at_path from blaming a value for text that stands
        // behind the document.
        trailing.path = Path{};
        return fail(std::move(trailing));
    }
    return {};
}

ReadStatus Reader::enter() {
    // Counts the levels still allowed, so at 0 the next bracket is refused. A refusal takes
    // nothing from the count, and the caller must not call leave() for it.
    if (remaining_depth_ == 0) return fail(peek_error(SyntaxCode::RecursionLimitExceeded));
    --remaining_depth_;
    return {};
}

ReadResult<std::uint16_t> Reader::decode_hex_escape() {
    if (bytes_.size() - index_ < 4) {
        // An escape cut off by the end of the text is reported at the end, so the cursor moves
        // there first.
        index_ = bytes_.size();
        return fail(error(SyntaxCode::EofWhileParsingString));
    }
    int value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(static_cast<unsigned char>(bytes_[index_ + i]));
        // A bad digit does not stop the loop; the mask keeps value within 16 bits, and the failure
        // is raised once all four bytes are consumed, so its position is that of the fourth byte.
        if (digit < 0) valid = false;
        value = (value << 4) | (digit & 0xF);
    }
    index_ += 4;
    if (!valid) return fail(error(SyntaxCode::InvalidEscape));
    return static_cast<std::uint16_t>(value);
}

ReadStatus Reader::parse_unicode_escape(std::string& out) {
    auto first = decode_hex_escape();
    if (!first) return fail(std::move(first.error()));
    std::uint16_t n1 = first.value();
    // A trailing surrogate cannot open a pair, and alone it has no UTF-8 form.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error(SyntaxCode::LoneLeadingSurrogateInHexEscape));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        auto c = peek();
        if (!c) return fail(error(SyntaxCode::EofWhileParsingString));
        // Consumed before it is compared, so that the error position names the unexpected byte
        // itself.
        discard();
        if (*c != static_cast<unsigned char>(expected)) return fail(error(SyntaxCode::UnexpectedEndOfHexEscape));
    }
    auto second = decode_hex_escape();
    if (!second) return fail(std::move(second.error()));
    std::uint16_t n2 = second.value();
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(SyntaxCode::LoneLeadingSurrogateInHexEscape));
    // Each surrogate carries ten bits, and the pair counts from 0x10000. For D83D and DE00: 0x3D
    // shifted by ten is 0xF400, joined with 0x200 it is 0xF600, and the sum is 0x1F600.
    append_utf8(out, ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

ReadStatus Reader::parse_escape(std::string& out) {
    // The backslash is already consumed; this reads the byte that selects the escape.
    auto c = next();
    if (!c) return fail(error(SyntaxCode::EofWhileParsingString));
    switch (*c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': return parse_unicode_escape(out);
        default: return fail(error(SyntaxCode::InvalidEscape));
    }
    return {};
}

ReadResult<std::string> Reader::parse_string() {
    std::string out;
    // Starts behind the opening quote, which the caller has consumed. Plain content is not copied
    // byte by byte: the cursor runs ahead, and the stretch from start is appended when a quote or
    // backslash ends it. After an escape, start moves behind that escape, so its raw text is not
    // copied.
    std::size_t start = index_;
    for (;;) {
        while (index_ < bytes_.size() && !ends_string_run(static_cast<unsigned char>(bytes_[index_]))) ++index_;
        if (index_ == bytes_.size()) return fail(error(SyntaxCode::EofWhileParsingString));
        char c = bytes_[index_];
        if (c == '"') {
            out.append(bytes_.substr(start, index_ - start));
            ++index_;
            // The assembled string is checked once, at its end, so this error is placed at the
            // closing quote. A bad escape or a missing quote is found earlier and reported with
            // its own code.
            if (!text::is_valid_utf8(out)) return fail(error(SyntaxCode::InvalidUnicodeCodePoint));
            return out;
        }
        if (c == '\\') {
            out.append(bytes_.substr(start, index_ - start));
            ++index_;
            auto escaped = parse_escape(out);
            if (!escaped) return fail(std::move(escaped.error()));
            start = index_;
            continue;
        }
        // Consuming the byte makes the reported column that of the control character.
        ++index_;
        return fail(error(SyntaxCode::ControlCharacterWhileParsingString));
    }
}

ReadStatus Reader::ignore_escape() {
    auto c = next();
    if (!c) return fail(error(SyntaxCode::EofWhileParsingString));
    switch (*c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return {};
        // Four hex digits are enough here: a lone D800 passes, though parse_string would refuse
        // the same string.
        case 'u': {
            // Whether the code point is valid does not matter for a value nobody reads.
            auto unit = decode_hex_escape();
            if (!unit) return fail(std::move(unit.error()));
            return {};
        }
        default:
            return fail(error(SyntaxCode::InvalidEscape));
    }
}

ReadStatus Reader::ignore_string() {
    // A skipped string must still be UTF-8, or a body that is not JSON text could pass as a record.
    bool valid = true;
    for (;;) {
        const std::size_t start = index_;
        while (index_ < bytes_.size() && !ends_string_run(static_cast<unsigned char>(bytes_[index_]))) ++index_;
        if (index_ == bytes_.size()) return fail(error(SyntaxCode::EofWhileParsingString));
        // Each run is checked alone, so nothing has to be assembled. The answer is the same as for
        // the whole string, because an escape is written in ASCII and no UTF-8 character can reach
        // across it. The failure waits for the closing quote, as in parse_string.
        valid = valid && text::is_valid_utf8(bytes_.substr(start, index_ - start));
        char c = bytes_[index_];
        if (c == '"') {
            ++index_;
            if (!valid) return fail(error(SyntaxCode::InvalidUnicodeCodePoint));
            return {};
        }
        if (c == '\\') {
            ++index_;
            auto escaped = ignore_escape();
            if (!escaped) return escaped;
            continue;
        }
        return fail(error(SyntaxCode::ControlCharacterWhileParsingString));
    }
}

ReadStatus Reader::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter, and rest is what remains of the word. The byte
    // behind the word is not looked at: in nullx the x is left for whatever reads the next token
    // to refuse.
    for (char expected : rest) {
        auto c = next();
        if (!c) return fail(error(SyntaxCode::EofWhileParsingValue));
        if (*c != static_cast<unsigned char>(expected)) return fail(error(SyntaxCode::ExpectedSomeIdent));
    }
    return {};
}

ReadResult<double> Reader::parse_float_tail(bool positive, std::size_t start, bool long_integer) {
    // The integer digits are consumed; a fraction and an exponent may follow.
    bool nonzero = false;
    // start is the first digit, behind any minus sign, so the text converted below is unsigned and
    // positive supplies the sign. nonzero tells whether a digit other than 0 occurs before the
    // exponent, which decides what a huge exponent means.
    for (std::size_t i = start; i < index_; ++i) nonzero = nonzero || bytes_[i] != '0';
    auto p = peek();
    if (p && *p == '.') {
        discard();
        std::size_t digits = 0;
        while (auto d = peek()) {
            if (!is_digit(*d)) break;
            nonzero = nonzero || *d != '0';
            discard();
            ++digits;
        }
        // At least one digit has to follow the point: "1." at the end of the input is an early
        // end, while "1.x" is an invalid number.
        if (digits == 0) {
            if (peek()) return fail(peek_error(SyntaxCode::InvalidNumber));
            return fail(peek_error(SyntaxCode::EofWhileParsingValue));
        }
        // p still holds the point, so the byte behind the fraction has to be fetched before the
        // exponent test.
        p = peek();
    }
    if (p && (*p == 'e' || *p == 'E')) {
        discard();
        bool positive_exponent = true;
        if (auto sign = peek(); sign && (*sign == '+' || *sign == '-')) {
            positive_exponent = *sign == '+';
            discard();
        }
        auto first = next();
        if (!first) return fail(error(SyntaxCode::EofWhileParsingValue));
        if (!is_digit(*first)) return fail(error(SyntaxCode::InvalidNumber));
        std::int64_t exponent = *first - '0';
        while (auto d = peek()) {
            if (!is_digit(*d)) break;
            discard();
            exponent = exponent * 10 + (*d - '0');
            // Tested after each digit, so the exponent reaches at most 21474836479 before the loop
            // is left and cannot overflow 64 bits.
            if (exponent > std::numeric_limits<std::int32_t>::max()) {
                // An exponent beyond 32 bits: infinite unless the digits are all zero or it is negative.
                if (nonzero && positive_exponent) return fail(error(SyntaxCode::NumberOutOfRange));
                // The result is zero from here on, but the remaining digits are consumed first so
                // that the cursor ends up behind the number. 1e-9999999999 and 0e9999999999 both
                // give 0.0.
                while (auto rest = peek()) {
                    if (!is_digit(*rest)) break;
                    discard();
                }
                return positive ? 0.0 : -0.0;
            }
        }
    }
    (void)long_integer;
    std::string_view text = bytes_.substr(start, index_ - start);
    double value = 0;
    // from_chars does not depend on the locale, unlike strtod, so the point is a decimal point
    // everywhere.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // A range error leaves value unchanged and does not tell in which direction the number
        // went. The text decides: 1e400 fails, while 1e-400 is rounded to 0.0.
        if (overflows(text)) return fail(error(SyntaxCode::NumberOutOfRange));
        value = 0.0;
    } else if (ec != std::errc{} || std::isinf(value)) {
        return fail(error(SyntaxCode::NumberOutOfRange));
    }
    return positive ? value : -value;
}

ReadResult<ParsedNumber> Reader::parse_number(bool positive) {
    // The caller has consumed any minus sign and tells of it through positive. A plain integer
    // comes back unsigned, a negative one signed, and everything else as a double, so callers can
    // tell from the variant what was written.
    std::size_t start = index_;
    auto first = next();
    if (!first) return fail(error(SyntaxCode::EofWhileParsingValue));
    std::uint64_t significand = 0;
    if (*first == '0') {
        // A leading zero has to stand alone, so 01 fails at the 1.
        if (auto p = peek(); p && is_digit(*p)) return fail(peek_error(SyntaxCode::InvalidNumber));
    } else if (is_digit(*first)) {
        significand = *first - '0';
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            std::uint64_t digit = *p - '0';
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            // Tested before multiplying, as the overflow could not be seen afterwards. The limit
            // 18446744073709551615 splits into 1844674407370955161 and 5: a significand equal to
            // the first part still takes a digit up to 5, and a larger one takes none.
            if (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10)) {
                // More digits than 64 bits hold: the number is read as a double.
                while (auto d = peek()) {
                    if (!is_digit(*d)) break;
                    discard();
                }
                // The sum built so far is dropped, and the number is converted again from its text
                // at start, so the double is not rounded twice.
                auto value = parse_float_tail(positive, start, true);
                if (!value) return fail(std::move(value.error()));
                return ParsedNumber{value.value()};
            }
            discard();
            significand = significand * 10 + digit;
        }
    } else {
        return fail(error(SyntaxCode::InvalidNumber));
    }
    if (auto p = peek(); p && (*p == '.' || *p == 'e' || *p == 'E')) {
        auto value = parse_float_tail(positive, start, false);
        if (!value) return fail(std::move(value.error()));
        return ParsedNumber{value.value()};
    }
    if (positive) return ParsedNumber{significand};
    // -0 and integers below the signed 64-bit range are read as doubles.
    auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) return ParsedNumber{-static_cast<double>(significand)};
    return ParsedNumber{negated};
}

ReadStatus Reader::walk_number(bool tells_eof) {
    // A skipped number calls every fault in it invalid; a scanned one tells an early end apart.
    const auto cut_short = tells_eof ? SyntaxCode::EofWhileParsingValue : SyntaxCode::InvalidNumber;
    // Checks the grammar without computing a value, so there is no range error: 1e999 passes.
    // Unlike parse_number, it takes the minus sign itself.
    if (auto p = peek(); p && *p == '-') discard();
    auto first = next();
    if (!first) return fail(error(cut_short));
    if (*first == '0') {
        if (auto p = peek(); p && is_digit(*p)) return fail(peek_error(SyntaxCode::InvalidNumber));
    } else if (is_digit(*first)) {
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            discard();
        }
    } else {
        return fail(error(SyntaxCode::InvalidNumber));
    }
    auto p = peek();
    if (p && *p == '.') {
        discard();
        bool digits = false;
        while (auto d = peek()) {
            if (!is_digit(*d)) break;
            discard();
            digits = true;
        }
        // cut_short applies when the text has ended; a wrong byte behind the point is an invalid
        // number in both modes.
        if (!digits) return fail(peek_error(peek() ? SyntaxCode::InvalidNumber : cut_short));
        p = peek();
    }
    if (p && (*p == 'e' || *p == 'E')) {
        discard();
        if (auto sign = peek(); sign && (*sign == '+' || *sign == '-')) discard();
        auto d = next();
        if (!d) return fail(error(cut_short));
        if (!is_digit(*d)) return fail(error(SyntaxCode::InvalidNumber));
        while (auto more = peek()) {
            if (!is_digit(*more)) break;
            discard();
        }
    }
    return {};
}

ReadStatus Reader::ignore_number() { return walk_number(false); }

ReadResult<std::string> Reader::scan_number() {
    std::size_t start = index_;
    if (auto walked = walk_number(true); !walked) return fail(std::move(walked.error()));
    // The text is returned as written, so 1.0 and 1e0 stay distinct and digits beyond the
    // precision of a double survive.
    return std::string(bytes_.substr(start, index_ - start));
}

// ---------------------------------------------------------------------------------------------------
// Typed values

namespace {

std::string describe(const ParsedNumber& number) {
    // The description follows the type the number was read as, not its value, so -0 is described
    // as floating.
    if (const auto* u = std::get_if<std::uint64_t>(&number)) return found::integer(*u);
    if (const auto* i = std::get_if<std::int64_t>(&number)) return found::integer(*i);
    return found::floating(std::get<double>(number));
}

}  // namespace

ReadStatus end_list(Reader& reader) {
    // Called with the closing bracket still unread. When next_element has answered false, the
    // bracket is what stands here. The comma branch matters after a record read from an array,
    // which stops at its last field: for two fields, [1,2,3] gives trailing characters and [1,2,]
    // a trailing comma.
    auto c = reader.skip_whitespace();
    if (!c) return fail(reader.peek_error(SyntaxCode::EofWhileParsingList));
    if (*c == ']') {
        reader.discard();
        return {};
    }
    if (*c == ',') {
        reader.discard();
        auto after = reader.skip_whitespace();
        if (after && *after == ']') return fail(reader.peek_error(SyntaxCode::TrailingComma));
    }
    return fail(reader.peek_error(SyntaxCode::TrailingCharacters));
}

ReadStatus end_object(Reader& reader) {
    // next_key has already handled the commas, so after a complete read the brace stands here.
    // read_record also calls this after its content failed; a failure found here then gives way to
    // the earlier one.
    auto c = reader.skip_whitespace();
    if (!c) return fail(reader.peek_error(SyntaxCode::EofWhileParsingObject));
    if (*c == '}') {
        reader.discard();
        return {};
    }
    if (*c == ',') return fail(reader.peek_error(SyntaxCode::TrailingComma));
    return fail(reader.peek_error(SyntaxCode::TrailingCharacters));
}

namespace {

// Steps over the "," between two elements or members. Answers the first byte of the next one, or none
// when the closing bracket comes instead (left unread).
ReadResult<std::optional<unsigned char>> step_to_next(Reader& reader, bool& first, unsigned char close,
                                                      SyntaxCode eof_code, SyntaxCode missing_comma) {
    // first is true for a fresh container, where no comma is due, and is cleared once an item is
    // found. A comma in a fresh container is answered as the first byte of an item, so [,1] is
    // refused by the code that reads the item.
    auto c = reader.skip_whitespace();
    if (!c) return fail(reader.peek_error(eof_code));
    if (*c == close) return std::optional<unsigned char>{};
    if (*c == ',' && !first) {
        reader.discard();
        c = reader.skip_whitespace();
    } else if (first) {
        first = false;
    } else {
        return fail(reader.peek_error(missing_comma));
    }
    if (!c) return fail(reader.peek_error(SyntaxCode::EofWhileParsingValue));
    // The closing bracket was already ruled out before any comma, so finding it now means a comma
    // came first, as in [1,].
    if (*c == close) return fail(reader.peek_error(SyntaxCode::TrailingComma));
    return std::optional<unsigned char>{*c};
}

}  // namespace

ReadResult<bool> next_element(Reader& reader, bool& first) {
    auto next = step_to_next(reader, first, ']', SyntaxCode::EofWhileParsingList, SyntaxCode::ExpectedListCommaOrEnd);
    if (!next) return fail(std::move(next.error()));
    // True means that an element starts at the cursor, still unread; false means that the closing
    // bracket does, and end_list has to consume it.
    return next->has_value();
}

ReadResult<std::optional<std::string>> next_key(Reader& reader, bool& first) {
    auto next =
        step_to_next(reader, first, '}', SyntaxCode::EofWhileParsingObject, SyntaxCode::ExpectedObjectCommaOrEnd);
    if (!next) return fail(std::move(next.error()));
    // An absent key stands for the closing brace. An empty key is a present but empty string, so
    // callers test the optional and not the text.
    if (!next->has_value()) return std::optional<std::string>{};
    if (**next != '"') return fail(reader.peek_error(SyntaxCode::KeyMustBeAString));
    reader.discard();
    auto key = reader.parse_string();
    if (!key) return fail(std::move(key.error()));
    return std::optional<std::string>{std::move(key.value())};
}

ReadStatus read_colon(Reader& reader) {
    auto c = reader.skip_whitespace();
    if (!c) return fail(reader.peek_error(SyntaxCode::EofWhileParsingObject));
    if (*c != ':') return fail(reader.peek_error(SyntaxCode::ExpectedColon));
    reader.discard();
    return {};
}

namespace {

std::string record_text(const RecordShape& shape) { return "struct " + std::string(shape.name); }

ReadStatus visit_record_array(Reader& reader, Path& path, const RecordShape& shape, const FieldReader& read_field) {
    bool first = true;
    // Elements are matched to fields by position, and may_be_absent is not consulted here: [1] for
    // a record of two fields fails with invalid length 1. Elements beyond the last field are left
    // for end_list to refuse.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        auto more = next_element(reader, first);
        if (!more) return fail(std::move(more.error()));
        if (!more.value()) {
            const std::size_t n = shape.fields.size();
            return fail(invalid_length(i, record_text(shape) + " with " + std::to_string(n) +
                                              (n == 1 ? " element" : " elements")));
        }
        path.push_index(i);
        auto status = read_field(i, reader, path);
        if (!status) {
            ReadError error = at_path(std::move(status.error()), path);
            path.pop();
            return fail(std::move(error));
        }
        path.pop();
    }
    return {};
}

ReadStatus visit_record_object(Reader& reader, Path& path, const RecordShape& shape, const FieldReader& read_field) {
    std::vector<bool> seen(shape.fields.size(), false);
    bool first = true;
    for (;;) {
        auto key = next_key(reader, first);
        if (!key) {
            // No key is known at this point, so the path gets an unknown segment. Inside a record
            // at a the error starts with "a.?"; when unknown segments are all there is, text()
            // leaves the path out.
            path.push_unknown();
            ReadError error = at_path(std::move(key.error()), path);
            path.pop();
            return fail(std::move(error));
        }
        if (!key.value()) break;
        std::string name = std::move(*key.value());
        auto field = std::find_if(shape.fields.begin(), shape.fields.end(),
                                  [&](const FieldShape& f) { return f.name == name; });
        if (field == shape.fields.end()) {
            // The key is on the path for the refusal below and comes off before the colon is read,
            // so a missing colon is blamed on the record. It goes back on while the value is
            // skipped.
            path.push_key(name);
            if (shape.unknown_keys == UnknownKeys::Refuse) {
                std::vector<std::string_view> names;
                for (const FieldShape& f : shape.fields) names.push_back(f.name);
                ReadError error = at_path(unknown_field(name, names), path);
                path.pop();
                return fail(std::move(error));
            }
            path.pop();
            auto colon = read_colon(reader);
            if (!colon) return colon;
            path.push_key(name);
            auto skipped = skip_value(reader, path);
            path.pop();
            if (!skipped) return skipped;
            continue;
        }
        std::size_t index = static_cast<std::size_t>(field - shape.fields.begin());
        // Just the listed fields are tracked, so an unknown key that is ignored may appear twice.
        // The test comes before the value is read, so read_field does not run a second time for
        // the same field.
        if (seen[index]) return fail(duplicate_field(field->name));
        auto colon = read_colon(reader);
        if (!colon) return colon;
        path.push_key(name);
        auto status = read_field(index, reader, path);
        if (!status) {
            ReadError error = at_path(std::move(status.error()), path);
            path.pop();
            return fail(std::move(error));
        }
        path.pop();
        seen[index] = true;
    }
    // Names the first absent field in the order of the shape, not of the input. For a field that
    // may be absent read_field is simply not called, so whatever the caller set beforehand stands.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (!seen[i] && !shape.fields[i].may_be_absent) return fail(missing_field(shape.fields[i].name));
    }
    return {};
}

}  // namespace

ReadError invalid_type_here(Reader& reader, std::string_view expected) {
    // Expects the cursor on the first byte of the value. A scalar is read in full, so the message
    // can describe it and the position falls on its last byte; if it is malformed, its syntax
    // error is returned instead. A list or an object is named by its kind and left unread.
    auto c = reader.peek();
    ReadError error;
    switch (c ? *c : 0) {
        case 'n': {
            reader.discard();
            if (auto s = reader.parse_ident("ull"); !s) return std::move(s.error());
            error = invalid_type(found::null(), expected);
            break;
        }
        case 't': {
            reader.discard();
            if (auto s = reader.parse_ident("rue"); !s) return std::move(s.error());
            error = invalid_type(found::boolean(true), expected);
            break;
        }
        case 'f': {
            reader.discard();
            if (auto s = reader.parse_ident("alse"); !s) return std::move(s.error());
            error = invalid_type(found::boolean(false), expected);
            break;
        }
        case '-': {
            reader.discard();
            auto n = reader.parse_number(false);
            if (!n) return std::move(n.error());
            error = invalid_type(describe(n.value()), expected);
            break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            auto n = reader.parse_number(true);
            if (!n) return std::move(n.error());
            error = invalid_type(describe(n.value()), expected);
            break;
        }
        case '"': {
            reader.discard();
            auto s = reader.parse_string();
            if (!s) return std::move(s.error());
            error = invalid_type(found::string(s.value()), expected);
            break;
        }
        case '[': error = invalid_type(found::sequence(), expected); break;
        case '{': error = invalid_type(found::map(), expected); break;
        // Takes the end of the input, mapped to 0 above, as well as a byte that cannot start a
        // value.
        default: return reader.peek_error(SyntaxCode::ExpectedSomeValue);
    }
    return reader.fix_position(std::move(error));
}

ReadResult<std::string> read_string(Reader& reader, const Path& path) {
    auto c = reader.skip_whitespace();
    // The reader knows nothing of paths, so its errors get theirs here and in the functions below.
    if (!c) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingValue), path));
    if (*c != '"') return fail(at_path(invalid_type_here(reader, "a string"), path));
    reader.discard();
    auto value = reader.parse_string();
    if (!value) return fail(at_path(std::move(value.error()), path));
    return value;
}

ReadResult<std::uint16_t> read_u16(Reader& reader, const Path& path) {
    constexpr std::string_view kExpected = "u16";
    auto c = reader.skip_whitespace();
    if (!c) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingValue), path));
    bool negative = *c == '-';
    if (!negative && !is_digit(*c)) return fail(at_path(invalid_type_here(reader, kExpected), path));
    // parse_number expects the sign to be consumed and takes it as a flag.
    if (negative) reader.discard();
    auto number = reader.parse_number(!negative);
    if (!number) return fail(at_path(std::move(number.error()), path));
    ReadError error;
    // 65535 is accepted; 65536 and -1 are integers out of range and give an invalid value. 1.0, -0
    // and integers too long for 64 bits arrive as doubles and are reported as the wrong type, even
    // where the number itself would fit.
    if (const auto* u = std::get_if<std::uint64_t>(&number.value())) {
        if (*u <= 0xFFFF) return static_cast<std::uint16_t>(*u);
        error = invalid_value(found::integer(*u), kExpected);
    } else if (const auto* i = std::get_if<std::int64_t>(&number.value())) {
        if (*i >= 0 && *i <= 0xFFFF) return static_cast<std::uint16_t>(*i);
        error = invalid_value(found::integer(*i), kExpected);
    } else {
        error = invalid_type(found::floating(std::get<double>(number.value())), kExpected);
    }
    return fail(at_path(reader.fix_position(std::move(error)), path));
}

// enter() is not called here, so the depth limit does not apply to skipped values; a level of
// nesting costs one byte in open.
ReadStatus skip_value(Reader& reader, const Path& path) {
    // An explicit stack of the open brackets keeps any depth off the call stack.
    std::string open;
    // The container that holds the current value, kept apart from open, which has the ones further
    // out. While the 1 in [{"a":1}] is read, enclosing is the brace and open holds the bracket.
    std::optional<char> enclosing;
    for (;;) {
        auto c = reader.skip_whitespace();
        if (!c) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingValue), path));
        std::optional<char> frame;
        ReadStatus scalar;
        switch (*c) {
            case 'n': reader.discard(); scalar = reader.parse_ident("ull"); break;
            case 't': reader.discard(); scalar = reader.parse_ident("rue"); break;
            case 'f': reader.discard(); scalar = reader.parse_ident("alse"); break;
            case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case '9':
                scalar = reader.ignore_number();
                break;
            case '"': reader.discard(); scalar = reader.ignore_string(); break;
            case '[':
            case '{':
                if (enclosing) open.push_back(*enclosing);
                enclosing.reset();
                reader.discard();
                frame = static_cast<char>(*c);
                break;
            default: return fail(at_path(reader.peek_error(SyntaxCode::ExpectedSomeValue), path));
        }
        if (!scalar) return fail(at_path(std::move(scalar.error()), path));

        bool accept_comma;
        char current;
        if (frame) {
            // Right behind an opening bracket an item or the closing bracket may follow, but no
            // comma.
            accept_comma = false;
            current = *frame;
        } else if (enclosing) {
            accept_comma = true;
            current = *enclosing;
            enclosing.reset();
        } else if (!open.empty()) {
            accept_comma = true;
            current = open.back();
            open.pop_back();
        } else {
            return {};
        }

        // Consumes all the brackets that close at this point, so both ends of [[1]] are taken
        // without going back to the outer loop. It breaks off when another value is due, behind a
        // comma or at the first item of a fresh container.
        for (;;) {
            auto p = reader.skip_whitespace();
            if (!p) {
                return fail(at_path(reader.peek_error(current == '[' ? SyntaxCode::EofWhileParsingList
                                                                     : SyntaxCode::EofWhileParsingObject),
                                    path));
            }
            if (*p == ',' && accept_comma) {
                reader.discard();
                break;
            }
            bool closes = (*p == ']' && current == '[') || (*p == '}' && current == '{');
            if (!closes) {
                if (accept_comma) {
                    return fail(at_path(reader.peek_error(current == '[' ? SyntaxCode::ExpectedListCommaOrEnd
                                                                         : SyntaxCode::ExpectedObjectCommaOrEnd),
                                        path));
                }
                // The byte stays unread for the code that reads the key or value. A stray comma
                // takes this way too, and [,1] then fails with expected value.
                break;
            }
            reader.discard();
            // With no outer container left, the value being skipped is complete.
            if (open.empty()) return {};
            current = open.back();
            open.pop_back();
            accept_comma = true;
        }

        if (current == '{') {
            auto q = reader.skip_whitespace();
            if (!q) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingObject), path));
            // After a comma the closing brace fails here as well: {"a":1,} gives "key must be a
            // string", where next_key reports a trailing comma.
            if (*q != '"') return fail(at_path(reader.peek_error(SyntaxCode::KeyMustBeAString), path));
            reader.discard();
            if (auto key = reader.ignore_string(); !key) return fail(at_path(std::move(key.error()), path));
            auto colon = reader.skip_whitespace();
            if (!colon) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingObject), path));
            if (*colon != ':') return fail(at_path(reader.peek_error(SyntaxCode::ExpectedColon), path));
            reader.discard();
        }
        enclosing = current;
    }
}

ReadResult<bool> read_null(Reader& reader, const Path& path) {
    auto c = reader.skip_whitespace();
    // False means that no null starts here, and that includes the end of the input. Only white
    // space has been consumed, so the caller can go on to read the value and let that report what
    // is wrong.
    if (!c || *c != 'n') return false;
    reader.discard();
    if (auto s = reader.parse_ident("ull"); !s) return fail(at_path(std::move(s.error()), path));
    return true;
}

ReadStatus read_list(Reader& reader, Path& path, ItemReader read_item) {
    auto c = reader.skip_whitespace();
    if (!c) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingValue), path));
    if (*c != '[') return fail(at_path(invalid_type_here(reader, "a sequence"), path));
    // Failures before this point return directly; once a level is taken, the item loop leaves by
    // break so that leave() below is reached.
    if (auto depth = reader.enter(); !depth) return fail(at_path(std::move(depth.error()), path));
    reader.discard();
    ReadStatus items;
    bool first = true;
    for (std::size_t index = 0;; ++index) {
        auto more = next_element(reader, first);
        if (!more) {
            items = fail(std::move(more.error()));
            break;
        }
        if (!more.value()) break;
        path.push_index(index);
        auto status = read_item(reader, path);
        if (!status) {
            items = fail(at_path(std::move(status.error()), path));
            path.pop();
            break;
        }
        path.pop();
    }
    reader.leave();
    // The end is checked even when an item failed, but the item's error is the one returned. If
    // that error still lacks a position, it takes the cursor as this check left it.
    auto closed = end_list(reader);
    if (!items) return fail(at_path(reader.fix_position(std::move(items.error())), path));
    if (!closed) return fail(at_path(std::move(closed.error()), path));
    return {};
}

ReadStatus read_record(Reader& reader, Path& path, const RecordShape& shape, FieldReader read_field) {
    auto c = reader.skip_whitespace();
    if (!c) return fail(at_path(reader.peek_error(SyntaxCode::EofWhileParsingValue), path));
    // A record is accepted as an object with named fields or as an array holding the fields in
    // order.
    if (*c != '[' && *c != '{') return fail(at_path(invalid_type_here(reader, record_text(shape)), path));
    if (auto depth = reader.enter(); !depth) return fail(at_path(std::move(depth.error()), path));
    reader.discard();
    ReadStatus content;
    ReadStatus closed;
    if (*c == '[') {
        content = visit_record_array(reader, path, shape, read_field);
        reader.leave();
        closed = end_list(reader);
    } else {
        content = visit_record_object(reader, path, shape, read_field);
        reader.leave();
        closed = end_object(reader);
    }
    // For a missing field or an invalid length the closing bracket has been consumed by now, so
    // the error points at it: [1] for a record of two fields, at the start of the text, gives
    // column 3.
    if (!content) return fail(at_path(reader.fix_position(std::move(content.error())), path));
    if (!closed) return fail(at_path(std::move(closed.error()), path));
    return {};
}

}  // namespace tolven::json
