#pragma once
// The JSON body step of the routes that take a body: content type, then the body read from the
// connection (at most 2 MiB), then the record. A refusal is the reply, before any session check.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "http/router.hpp"
#include "records/request_records.hpp"
#include "util/result.hpp"

namespace tolven::server {

template <class T>
boost::asio::awaitable<Result<T, http::Response>> extract_json_body(http::Exchange& exchange) {
    std::optional<std::string_view> content_type;
    if (const std::string* value = exchange.headers().first("content-type")) content_type = *value;
    if (!content_type || !records::is_json_content_type(*content_type))
        co_return fail(http::text_response(records::kUnsupportedMediaType,
                                           std::string(records::kMissingJsonContentTypeText)));
    auto body = co_await exchange.read_body(records::kMaxJsonBodyBytes);
    if (!body) {
        if (body.error().too_large)
            co_return fail(http::text_response(records::kPayloadTooLarge, std::string(records::kBodyTooLargeText)));
        co_return fail(http::text_response(records::kBadRequest,
                                           std::string(records::kBodyReadFailedPrefix) + body.error().message));
    }
    auto record = records::read_json_body<T>(content_type, *body);
    if (!record) co_return fail(http::text_response(record.error().status, std::move(record.error().text)));
    co_return std::move(record.value());
}

}  // namespace tolven::server
