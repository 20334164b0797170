// The URL parser's state machine (without a base URL) and the URL writer.

#include "http/url.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url_percent.hpp"
#include "util/text.hpp"

namespace tolven::http {
namespace {

// One row per special scheme. The port is optional so that "file" can be listed as special and
// still have no default port.
struct SchemePort {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};

// Names are compared exactly, so a scheme must already be in lower case when it is looked up; the
// parser lowers each letter as it reads it.
constexpr std::array<SchemePort, 6> special_schemes{{
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

constexpr std::uint32_t max_port = 65535;

using url_percent::append_encoded;
using url_percent::in_c0_control_set;

// The percent-encode sets, each a superset of the one before it.

bool in_fragment_set(unsigned char c) {
    // "%" is in none of these sets, so an escape already in the input stays as it is: "%2F" does
    // not become "%252F".
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(unsigned char c) {
    // "#" has to be encoded here because a raw one would end the query when the URL is read again.
    // A backquote stays raw in a query.
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }

bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(unsigned char c) {
    // The range covers "[", "\", "]" and "^". With ":", "/" and "@" encoded too, credentials
    // written back by href() cannot be mistaken for delimiters.
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Takes an int so that the end marker -1 can be tested like a byte; it is never a letter or a
// digit.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Dots are also recognised in escaped form, since "%2e" reaches the path buffer undecoded.
bool is_single_dot(std::string_view s) { return s == "." || text::equals_ascii_case_insensitive(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || text::equals_ascii_case_insensitive(s, ".%2e") ||
           text::equals_ascii_case_insensitive(s, "%2e.") || text::equals_ascii_case_insensitive(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The stricter form, with ":" only. The path state rewrites "c|" to "c:" before storing it as the
// first segment of a file URL, so stored segments need no test for "|".
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// After the scheme the routes part: "file" takes the file states, other special schemes the two
// slash states, and the rest path_or_authority or opaque_path. Those that have an authority meet
// again at path_start.
enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Lies outside 0 to 255, so no input byte can be taken for the end of the input.
constexpr int eof = -1;

// A state machine that is fed one byte at a time and then the end marker. A state hands a byte on
// to the next state by stepping p_ back, since the loop in run() always advances it afterwards.
// Text gathers in buffer_, which each state must leave empty unless the next one is meant to
// continue it. Path segments stay apart in segments_ until the end, so that ".." can remove one.
class Parser {
public:
    explicit Parser(std::string input) : s_(std::move(input)) {}

    // Can be called once per Parser, because the finished URL is moved out of url_.
    Result<Url, std::string> run() {
        const auto n = static_cast<std::ptrdiff_t>(s_.size());
        for (p_ = 0;; ++p_) {
            const int c = p_ < n ? static_cast<unsigned char>(s_[static_cast<std::size_t>(p_)]) : eof;
            Status step = this->step(c);
            if (!step) return fail(step.error());
            if (p_ >= n) break;
        }
        // An opaque path was written straight into url_.path. Otherwise each segment gets a
        // leading "/", so {"a", ""} becomes "/a/" and no segments at all give an empty path.
        if (!url_.opaque_path) {
            for (const std::string& segment : segments_) {
                url_.path.push_back('/');
                url_.path += segment;
            }
        }
        return std::move(url_);
    }

private:
    int next() const {
        const auto i = static_cast<std::size_t>(p_ + 1);
        return i < s_.size() ? static_cast<unsigned char>(s_[i]) : eof;
    }

    // Where an authority, a host or a port ends.
    bool ends_authority(int c) const {
        // A backslash counts as a slash for special schemes only; elsewhere it is an ordinary
        // byte.
        return c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }

    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    // special_ selects the host rules, so it must be set before any host is parsed.
    Status set_host(std::string_view text) {
        auto host = parse_url_host(text, special_);
        if (!host) return fail(std::move(host).error());
        url_.host = std::move(host->text);
        url_.host_kind = host->kind;
        return {};
    }

    void shorten_path() {
        if (url_.scheme == "file" && segments_.size() == 1 && is_normalized_windows_drive_letter(segments_[0])) {
            return;
        }
        if (!segments_.empty()) segments_.pop_back();
    }

    Status step(int c) {
        switch (state_) {
            case State::scheme_start:
                if (!is_alpha(c)) return fail("missing scheme");
                buffer_.push_back(lower(c));
                state_ = State::scheme;
                return {};

            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(lower(c));
                    return {};
                }
                if (c != ':') return fail("missing scheme");
                // Takes the scheme and empties the buffer in one go, ready for the authority, host
                // or path that follows.
                url_.scheme = std::exchange(buffer_, {});
                special_ = is_special_scheme(url_.scheme);
                // Tested before special_, because "file" is special as well but must not require a
                // host.
                if (url_.scheme == "file") {
                    state_ = State::file;
                } else if (special_) {
                    state_ = State::special_authority_slashes;
                } else if (next() == '/') {
                    state_ = State::path_or_authority;
                    ++p_;
                } else {
                    url_.opaque_path = true;
                    state_ = State::opaque_path;
                }
                return {};

            case State::special_authority_slashes:
                state_ = State::special_authority_ignore_slashes;
                if (c == '/' && next() == '/') ++p_;
                else --p_;
                return {};

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --p_;
                }
                return {};

            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    // The one slash already consumed opens the path, so this byte is the first of
                    // the first segment.
                    state_ = State::path;
                    --p_;
                }
                return {};

            case State::authority:
                if (c == '@') {
                    // Only the last "@" ends the user information; earlier ones belong to it.
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    // Credentials are written out at every "@". For "a@b:c@h" the first gives the
                    // username "a"; the second prefixes "%40" to "b:c", which makes the username
                    // "a%40b" and the password "c".
                    at_sign_seen_ = true;
                    for (unsigned char b : buffer_) {
                        // Only the first ":" separates username from password; later ones are
                        // encoded as "%3A". The flag outlives this loop, so after another "@" the
                        // text still goes to the password.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? url_.password : url_.username, b, in_userinfo_set);
                    }
                    buffer_.clear();
                } else if (ends_authority(c)) {
                    // Credentials with nothing after the "@" are refused for every scheme. Without
                    // an "@", an empty host is left for the host state to judge.
                    if (at_sign_seen_ && buffer_.empty()) return fail("missing host");
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return {};

            case State::host:
                // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last
                // one starts the port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail("missing host");
                    if (Status st = set_host(buffer_); !st) return st;
                    buffer_.clear();
                    state_ = State::port;
                } else if (ends_authority(c)) {
                    --p_;
                    if (special_ && buffer_.empty()) return fail("missing host");
                    if (Status st = set_host(buffer_); !st) return st;
                    buffer_.clear();
                    state_ = State::path_start;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(static_cast<char>(c));
                }
                return {};

            case State::port:
                if (is_digit(c)) {
                    buffer_.push_back(static_cast<char>(c));
                    return {};
                }
                if (!ends_authority(c)) return fail("invalid port");
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Checked after every digit, so the value before each multiplication is at
                        // most 65535 and the 32-bit sum cannot wrap, however long the digits run.
                        if (port > max_port) return fail("port out of range");
                    }
                    const auto value = static_cast<std::uint16_t>(port);
                    if (default_port(url_.scheme) != value) url_.port = value;
                    buffer_.clear();
                }
                state_ = State::path_start;
                --p_;
                return {};

            case State::file:
                url_.host.clear();
                url_.host_kind = HostKind::empty;
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else {
                    state_ = State::path;
                    --p_;
                }
                return {};

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    state_ = State::path;
                    --p_;
                }
                return {};

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    // Stepped back before the branches, so whichever state follows receives the
                    // delimiter itself.
                    --p_;
                    if (is_windows_drive_letter(buffer_)) {
                        // "file://c:/x" names a drive, not a host: the path state takes the buffer over.
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        state_ = State::path_start;
                    } else {
                        if (Status st = set_host(buffer_); !st) return st;
                        if (url_.host == "localhost") {
                            url_.host.clear();
                            url_.host_kind = HostKind::empty;
                        }
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return {};

            case State::path_start:
                if (special_) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                } else if (c != eof) {
                    state_ = State::path;
                    if (c != '/') --p_;
                }
                return {};

            case State::path:
                if (c == eof || is_slash(c) || c == '?' || c == '#') {
                    // The buffer is complete at a slash, "?", "#" or the end, and is tested for
                    // dot segments before it is stored.
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        // A dot segment that ends the path leaves an empty segment for the
                        // trailing slash: "/a/b/.." becomes "/a/", while "/a/../c" becomes "/c".
                        if (!is_slash(c)) segments_.emplace_back();
                    } else if (is_single_dot(buffer_)) {
                        if (!is_slash(c)) segments_.emplace_back();
                    } else {
                        // Only the first segment can be a drive; a later "c|" stays as written.
                        if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) {
                            buffer_[1] = ':';
                        }
                        segments_.push_back(buffer_);
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query.emplace();
                        state_ = State::query;
                    } else if (c == '#') {
                        url_.fragment.emplace();
                        state_ = State::fragment;
                    }
                } else {
                    append_encoded(buffer_, static_cast<unsigned char>(c), in_path_set);
                }
                return {};

            case State::opaque_path:
                if (c == '?') {
                    url_.query.emplace();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                } else if (c == ' ' && (next() == '?' || next() == '#')) {
                    // Written out, so that the path does not end in a blank that parsing again would drop.
                    url_.path += "%20";
                } else if (c != eof) {
                    // Only control bytes and bytes above 0x7E are encoded here, so blanks and
                    // quotes within an opaque path survive.
                    append_encoded(url_.path, static_cast<unsigned char>(c), in_c0_control_set);
                }
                return {};

            case State::query:
                if (c == '#') {
                    url_.fragment.emplace();
                    state_ = State::fragment;
                } else if (c != eof) {
                    // The dereference holds because every move to this state first creates the
                    // query, which also makes a lone "?" an empty query instead of an absent one.
                    append_encoded(*url_.query, static_cast<unsigned char>(c),
                                   special_ ? in_special_query_set : in_query_set);
                }
                return {};

            case State::fragment:
                if (c != eof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
                return {};
        }
        return {};
    }

    std::string s_;
    std::ptrdiff_t p_ = 0;
    State state_ = State::scheme_start;
    // The piece being read: raw bytes in the scheme, authority, host and port states, already
    // percent-encoded ones in the path state.
    std::string buffer_;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::vector<std::string> segments_;
    Url url_;
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const SchemePort& s : special_schemes) {
        if (s.scheme == scheme) return true;
    }
    return false;
}

// An empty result does not mean that the scheme is not special: "file" gives one too.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const SchemePort& s : special_schemes) {
        if (s.scheme == scheme) return s.port;
    }
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Works from the stored parts without encoding anything, so they must already be in their encoded
// form.
std::string Url::href() const {
    std::string out = scheme + ":";
    // Credentials and port are written only along with a host kind other than none.
    if (host_kind != HostKind::none) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out.push_back('@');
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without "/." the empty first segment would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

Result<Url, std::string> parse_url(std::string_view input) {
    const std::string decoded = text::from_utf8_lossy(input);
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go from anywhere.
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && static_cast<unsigned char>(decoded[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(decoded[end - 1]) <= 0x20) --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (decoded[i] != '\t' && decoded[i] != '\n' && decoded[i] != '\r') cleaned.push_back(decoded[i]);
    }
    return Parser(std::move(cleaned)).run();
}

}  // namespace tolven::http
