#pragma once
// The JSON body step of the routes that take a body: content type, then the body read from the
// connection (at most 2 MiB), then the record. A refused body gets 415, 413, 400 or 422 with the exact
// text the web app knows; a refusal is the reply, before any session check.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.hpp"
#include "json/reader.hpp"
#include "records/request_records.hpp"
#include "server/api_error.hpp"
#include "util/result.hpp"

namespace tolven::server {

inline constexpr std::size_t kMaxJsonBodyBytes = 2'097'152;
inline constexpr std::string_view kBodyTooLargeText = "Failed to buffer the request body: length limit exceeded";
// The connection error's own text follows this prefix when the body cannot be read.
inline constexpr std::string_view kBodyReadFailedPrefix = "Failed to buffer the request body: ";
inline constexpr std::string_view kMissingJsonContentTypeText = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kJsonSyntaxPrefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonShapePrefix = "Failed to deserialize the JSON body into the target type: ";

inline constexpr std::uint16_t kUnsupportedMediaType = 415;
inline constexpr std::uint16_t kPayloadTooLarge = 413;
inline constexpr std::uint16_t kBadRequest = 400;
inline constexpr std::uint16_t kUnprocessableEntity = 422;

// True when a Content-Type value names JSON: visible ASCII or tabs only, a media type whose type is
// application and whose subtype is json or ends in "+json" (letter case aside), parameters allowed.
bool is_json_content_type(std::string_view value);

// The 400 or 422 reply for a failed read.
ApiError reject_body(const json::ReadError& error);

// The body step for one record type once the body is read: content type (absent = nullopt), then
// size, then the record, then nothing but white space. T is one of the four request records.
template <class T>
Result<T, ApiError> read_json_body(std::optional<std::string_view> content_type, std::string_view body);

template <class T>
boost::asio::awaitable<Result<T, ApiError>> extract_json_body(http::Exchange& exchange) {
    std::optional<std::string_view> content_type;
    if (const std::string* value = exchange.headers().first("content-type")) content_type = *value;
    if (!content_type || !is_json_content_type(*content_type))
        co_return fail(ApiError{kUnsupportedMediaType, std::string(kMissingJsonContentTypeText)});
    auto body = co_await exchange.read_body(kMaxJsonBodyBytes);
    if (!body) {
        if (body.error().too_large) co_return fail(ApiError{kPayloadTooLarge, std::string(kBodyTooLargeText)});
        co_return fail(ApiError{kBadRequest, std::string(kBodyReadFailedPrefix) + body.error().message});
    }
    co_return read_json_body<T>(content_type, *body);
}

}  // namespace tolven::server
