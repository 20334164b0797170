#pragma once
// The streaming JSON reader: a pull reader over the bytes of one document. It tracks line and column,
// reports malformed input with the syntax messages the web app knows ("expected `,` or `}`", ...), and
// reads typed values (text, u16, lists, records in object or array form) with the shape messages
// ("missing field `serial`", "invalid type: integer `5`, expected a string", ...) and the path of the
// value that failed (selection.devices[1].address).
//
// A record reader is a few lines on top of `read_record`:
//
//     constexpr json::FieldShape kFields[] = {{"adbRelativePath"}};
//     constexpr json::RecordShape kShape{"PlatformToolsManifest", kFields, json::UnknownKeys::Ignore};
//     json::ReadResult<Manifest> read_manifest(json::Reader& reader, json::Path& path) {
//         Manifest m;
//         auto status = json::read_record(reader, path, kShape,
//             [&](std::size_t, json::Reader& r, json::Path& p) { return json::read_string_into(r, p, m.path); });
//         if (!status) return fail(std::move(status.error()));
//         return m;
//     }
//     ... json::read_document<Manifest>(bytes, read_manifest);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolven::json {

// ---------------------------------------------------------------------------------------------------
// Failures

enum class SyntaxCode {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

std::string_view syntax_message(SyntaxCode code);

// Line counted from 1; column = bytes of that line up to and including the byte the reader stopped at.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

struct PathSegment {
    enum class Kind { Key, Index, Unknown };
    Kind kind = Kind::Unknown;
    std::string key;
    std::size_t index = 0;
    bool operator==(const PathSegment&) const = default;
};

// The path from the top of the document to the value being read.
class Path {
public:
    void push_key(std::string key) { segments_.push_back({PathSegment::Kind::Key, std::move(key), 0}); }
    void push_index(std::size_t index) { segments_.push_back({PathSegment::Kind::Index, {}, index}); }
    void push_unknown() { segments_.push_back({PathSegment::Kind::Unknown, {}, 0}); }
    void pop() { segments_.pop_back(); }

    const std::vector<PathSegment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }
    // Empty, or made only of keys that had not been read.
    bool only_unknown() const;
    // key.key[3].key; "?" for an unread key.
    std::string to_string() const;
    bool operator==(const Path&) const = default;

private:
    std::vector<PathSegment> segments_;
};

// Syntax: the bytes are not well-formed JSON (or are cut off, or followed by more). Shape: well-formed
// JSON that does not fit the record.
enum class ErrorCategory { Syntax, Shape };

struct ReadError {
    ErrorCategory category = ErrorCategory::Syntax;
    std::string message;
    std::optional<Position> position;  // set once the reader knows where the failure stands
    std::optional<Path> path;          // set by the innermost value the failure passed through

    bool is_syntax() const { return category == ErrorCategory::Syntax; }
    // "[path: ]message at line L column C"
    std::string text() const;
};

using ReadStatus = Result<void, ReadError>;
template <class T>
using ReadResult = Result<T, ReadError>;

// The shape failures, without position or path yet.
ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view field);
ReadError duplicate_field(std::string_view field);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> expected);

// The {found} texts of the shape failures.
namespace found {
std::string null();
std::string boolean(bool value);
std::string integer(std::uint64_t value);
std::string integer(std::int64_t value);
std::string floating(double value);
std::string string(std::string_view utf8);
std::string sequence();
std::string map();
}  // namespace found

// A number as a typed field reads it: an integer that fits 64 bits, or a double for anything with a
// fraction, an exponent, -0, or more digits than 64 bits hold.
using ParsedNumber = std::variant<std::uint64_t, std::int64_t, double>;

// ---------------------------------------------------------------------------------------------------
// The reader

class Reader {
public:
    // Nesting deeper than this many arrays and objects (outside skipped values) fails with
    // "recursion limit exceeded".
    static constexpr std::size_t kDefaultMaxDepth = 128;

    explicit Reader(std::string_view bytes, std::size_t max_depth = kDefaultMaxDepth)
        : bytes_(bytes), remaining_depth_(max_depth) {}

    std::optional<unsigned char> peek() const;
    std::optional<unsigned char> next();
    void discard() { ++index_; }
    // Skips blanks, tabs, line feeds and carriage returns; the byte after them, not consumed.
    std::optional<unsigned char> skip_whitespace();
    std::size_t offset() const { return index_; }
    std::string_view bytes() const { return bytes_; }

    // Where the last consumed byte stands, and the byte after it.
    Position position() const;
    Position peek_position() const;
    ReadError error(SyntaxCode code) const;
    ReadError peek_error(SyntaxCode code) const;
    // A shape failure gets the position where the value that caused it ended.
    ReadError fix_position(ReadError error) const;

    // After the document: only white space may follow.
    ReadStatus end();

    // One level of nesting; fails past the depth limit. Each successful enter() needs a leave().
    ReadStatus enter();
    void leave() { ++remaining_depth_; }

    // Tokens. The string readers start after the opening quote.
    ReadResult<std::string> parse_string();
    ReadStatus ignore_string();
    ReadStatus parse_ident(std::string_view rest);
    // After a '-' was consumed (positive false) or at the first digit.
    ReadResult<ParsedNumber> parse_number(bool positive);
    ReadStatus ignore_number();
    // The exact text of the number that starts here, checked for well-formedness.
    ReadResult<std::string> scan_number();

private:
    ReadStatus parse_unicode_escape(std::string& out);
    ReadStatus parse_escape(std::string& out);
    ReadStatus ignore_escape();
    ReadResult<std::uint16_t> decode_hex_escape();
    ReadResult<double> parse_float_tail(bool positive, std::size_t start, bool long_integer);
    // Consumes one number's text; tells_eof: an end of input inside it is reported as such.
    ReadStatus walk_number(bool tells_eof);
    Position position_of(std::size_t index) const;

    std::string_view bytes_;
    std::size_t index_ = 0;
    std::size_t remaining_depth_;
};

// ---------------------------------------------------------------------------------------------------
// The structural steps of arrays and objects, for readers that walk a document themselves.

// Moves to the next element after '[' or an element: true when one follows, false at the closing
// bracket (not consumed). `first` starts true for each array.
ReadResult<bool> next_element(Reader& reader, bool& first);
// Moves to the next key after '{' or a member and reads it; nothing at the closing brace (not consumed).
ReadResult<std::optional<std::string>> next_key(Reader& reader, bool& first);
ReadStatus read_colon(Reader& reader);
// The closing bracket or brace; "trailing characters" for anything else.
ReadStatus end_list(Reader& reader);
ReadStatus end_object(Reader& reader);

// ---------------------------------------------------------------------------------------------------
// Typed values. Each sets the failure's position and, when the failure has none yet, `path`.

// Reads what comes next only to describe it in an invalid-type failure against `expected`.
ReadError invalid_type_here(Reader& reader, std::string_view expected);

ReadResult<std::string> read_string(Reader& reader, const Path& path);
ReadResult<std::uint16_t> read_u16(Reader& reader, const Path& path);

inline ReadStatus read_string_into(Reader& reader, const Path& path, std::string& out) {
    auto value = read_string(reader, path);
    if (!value) return fail(std::move(value.error()));
    out = std::move(value.value());
    return {};
}

inline ReadStatus read_u16_into(Reader& reader, const Path& path, std::uint16_t& out) {
    auto value = read_u16(reader, path);
    if (!value) return fail(std::move(value.error()));
    out = value.value();
    return {};
}

// Skips one well-formed value of any depth without recursion; numbers in it are not range-checked and
// its strings are not checked for UTF-8.
ReadStatus skip_value(Reader& reader, const Path& path);

// True when the next value is null (and consumes it); false, consuming nothing, otherwise.
ReadResult<bool> read_null(Reader& reader, const Path& path);

// Calls each item with the reader positioned at the element and `path` extended by its index.
class ItemReader {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ItemReader>>>
    ItemReader(F& f)
        : object_(&f), call_([](void* o, Reader& r, Path& p) -> ReadStatus { return (*static_cast<F*>(o))(r, p); }) {}
    ReadStatus operator()(Reader& reader, Path& path) const { return call_(object_, reader, path); }

private:
    void* object_;
    ReadStatus (*call_)(void*, Reader&, Path&);
};

// A JSON array whose items `read_item` reads; anything else fails with "a sequence".
ReadStatus read_list(Reader& reader, Path& path, ItemReader read_item);

template <class T, class F>
ReadResult<std::vector<T>> read_list_of(Reader& reader, Path& path, F&& read_item) {
    std::vector<T> items;
    auto each = [&](Reader& r, Path& p) -> ReadStatus {
        auto item = read_item(r, p);
        if (!item) return fail(std::move(item.error()));
        items.push_back(std::move(item.value()));
        return {};
    };
    auto status = read_list(reader, path, ItemReader(each));
    if (!status) return fail(std::move(status.error()));
    return items;
}

// ---------------------------------------------------------------------------------------------------
// Records

enum class UnknownKeys { Ignore, Refuse };

struct FieldShape {
    std::string_view name;
    bool may_be_absent = false;  // the object form may leave it out
};

struct RecordShape {
    std::string_view name;  // "ConnectDeviceRequest": the texts "struct X" and "struct X with n elements"
    std::span<const FieldShape> fields;  // declaration order = array order
    UnknownKeys unknown_keys = UnknownKeys::Ignore;
};

// Reads one field's value: `field` indexes the shape's fields, `path` already ends with its key or index.
class FieldReader {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FieldReader>>>
    FieldReader(F& f)
        : object_(&f), call_([](void* o, std::size_t i, Reader& r, Path& p) -> ReadStatus {
              return (*static_cast<F*>(o))(i, r, p);
          }) {}
    ReadStatus operator()(std::size_t field, Reader& reader, Path& path) const {
        return call_(object_, field, reader, path);
    }

private:
    void* object_;
    ReadStatus (*call_)(void*, std::size_t, Reader&, Path&);
};

// A record as a JSON object (each field once, unknown keys skipped or refused, missing fields refused
// unless they may be absent) or as an array of exactly its fields in order.
ReadStatus read_record(Reader& reader, Path& path, const RecordShape& shape, FieldReader read_field);

template <class F>
ReadStatus read_record(Reader& reader, Path& path, const RecordShape& shape, F&& read_field) {
    return read_record(reader, path, shape, FieldReader(read_field));
}

// A whole document: the value `read` reads, then only white space.
template <class T, class F>
ReadResult<T> read_document(std::string_view bytes, F&& read) {
    Reader reader(bytes);
    Path path;
    ReadResult<T> value = read(reader, path);
    if (!value) return value;
    auto end = reader.end();
    if (!end) return fail(std::move(end.error()));
    return value;
}

}  // namespace tolven::json
