#include "server/json_body.hpp"

#include <utility>

#include "http/message.hpp"
#include "util/text.hpp"

namespace tolven::server {

namespace {

using records::ConnectDeviceRequest;
using records::DiscoveryRequest;
using records::OpenccuRequest;
using records::SymconRequest;

// A media type parameter list after ';': name=value pairs, values plain or quoted.
bool parameters_are_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        while (i < s.size() && http::is_token_char(static_cast<unsigned char>(s[i]))) ++i;
        if (i == s.size()) return false;  // no '='
        if (s[i] != '=' || i == start) return false;
        ++i;
        start = i;
        if (i < s.size() && s[i] == '"') {
            ++i;
            start = i;
            for (;;) {
                if (i == s.size()) return false;  // no closing quote
                unsigned char c = static_cast<unsigned char>(s[i]);
                if (c == '"' && i > start) break;
                if (!(c == '\t' || (c > 31 && c != 127))) return false;
                ++i;
            }
            ++i;
            for (;;) {
                if (i == s.size()) break;
                if (s[i] == ';') {
                    ++i;
                    break;
                }
                if (s[i] != ' ') return false;
                ++i;
            }
            continue;
        }
        for (;;) {
            if (i == s.size()) break;
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == ';' && i > start) {
                ++i;
                break;
            }
            if (!http::is_token_char(c)) return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    if (!http::is_visible_header_value(value)) return false;
    value = text::trim_blanks(value);
    // type "/" subtype, then optional parameters after ';'
    std::size_t slash = value.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    for (std::size_t i = 0; i < slash; ++i) {
        if (!http::is_token_char(static_cast<unsigned char>(value[i]))) return false;
    }
    std::size_t start = slash + 1;
    std::size_t end = value.size();
    std::size_t plus = std::string_view::npos;
    for (std::size_t i = start; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == '+' && i > start) {
            plus = i;
        } else if (c == ';' && i > start) {
            end = i;
            break;
        } else if (!http::is_token_char(c)) {
            return false;
        }
    }
    if (end < value.size() && !parameters_are_valid(value.substr(end + 1))) return false;
    std::string_view type = value.substr(0, slash);
    std::string_view subtype = value.substr(start, end - start);
    // The structured-syntax suffix follows the last "+" ("json+xml" has the suffix xml).
    std::string_view suffix = plus == std::string_view::npos ? std::string_view{} : value.substr(plus + 1, end - plus - 1);
    if (!text::equals_ascii_case_insensitive(type, "application")) return false;
    return text::equals_ascii_case_insensitive(subtype, "json") || text::equals_ascii_case_insensitive(suffix, "json");
}

ApiError reject_body(const json::ReadError& error) {
    if (error.is_syntax()) return {kBadRequest, std::string(kJsonSyntaxPrefix) + error.text()};
    return {kUnprocessableEntity, std::string(kJsonShapePrefix) + error.text()};
}

template <class T>
Result<T, ApiError> read_json_body(std::optional<std::string_view> content_type, std::string_view body) {
    if (!content_type || !is_json_content_type(*content_type)) {
        return fail(ApiError{kUnsupportedMediaType, std::string(kMissingJsonContentTypeText)});
    }
    if (body.size() > kMaxJsonBodyBytes) return fail(ApiError{kPayloadTooLarge, std::string(kBodyTooLargeText)});
    auto record = records::read_request<T>(body);
    if (!record) return fail(reject_body(record.error()));
    return std::move(record.value());
}

template Result<ConnectDeviceRequest, ApiError> read_json_body<ConnectDeviceRequest>(std::optional<std::string_view>,
                                                                                         std::string_view);
template Result<DiscoveryRequest, ApiError> read_json_body<DiscoveryRequest>(std::optional<std::string_view>,
                                                                                 std::string_view);
template Result<SymconRequest, ApiError> read_json_body<SymconRequest>(std::optional<std::string_view>,
                                                                           std::string_view);
template Result<OpenccuRequest, ApiError> read_json_body<OpenccuRequest>(std::optional<std::string_view>,
                                                                             std::string_view);

}  // namespace tolven::server
