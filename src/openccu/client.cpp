#include "openccu/client.hpp"

#include <charconv>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

namespace asio = boost::asio;

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

constexpr unsigned kDeniedCode = 400;
constexpr unsigned kLoginDeniedCode = 501;

bool is_success(unsigned status) { return status >= 200 && status <= 299; }
bool is_redirect(unsigned status) { return status >= 300 && status <= 399; }

// A number written with digits only (no sign, fraction or exponent) whose value is `expected`; a
// negative integer never equals the positive values asked about here.
bool is_integer_equal(const json::Value& value, std::uint64_t expected) {
    const json::Number* number = value.as_number();
    if (number == nullptr) return false;
    std::string_view text = number->text;
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    std::uint64_t parsed = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return error == std::errc() && stop == text.data() + text.size() && parsed == expected;
}

}  // namespace

std::string ccu_request_body(std::uint32_t id, CcuMethod method, const json::Object& params) {
    std::string out = "{\"id\":";
    json::write_unsigned(out, id);
    out += ",\"method\":";
    json::write_string(out, method_name(method));
    out += ",\"params\":";
    json::write_value(out, json::Value(params));
    out += ",\"version\":";
    json::write_string(out, kRpcVersion);
    out += '}';
    return out;
}

Read<std::string> ccu_reply_body(Result<http::HttpReply, http::HttpError> reply) {
    if (!reply) {
        const http::HttpError& error = reply.error();
        // Without a reply head nothing was answered at all.
        if (error.status == 0) return message(kUnreachable);
        // The status is judged first, as the central meant it, then what broke in the body.
        if (is_redirect(error.status)) return message(kRedirected);
        if (!is_success(error.status)) return message(kRejected);
        if (error.kind == http::HttpErrorKind::BodyTooLarge) return message(kOversized);
        return message(kUnfinished);
    }
    if (is_redirect(reply->status)) return message(kRedirected);
    if (!is_success(reply->status)) return message(kRejected);
    return std::move(reply->body);
}

Read<json::Value> ccu_reply_result(std::string_view body, std::uint32_t id, CcuMethod method) {
    auto parsed = json::parse_value(body, kMaxReplyDepth);
    if (!parsed) return message(kInvalidReply);
    json::Object* reply = parsed->as_object();
    if (reply == nullptr) return message(kInvalidReply);
    const json::Value* version = parsed->find("version");
    if (version == nullptr || !version->is_string() || *version->as_string() != kRpcVersion)
        return message(kInvalidReply);
    const json::Value* echoed = parsed->find("id");
    if (echoed == nullptr || !is_integer_equal(*echoed, id)) return message(kInvalidReply);

    if (const json::Value* error = parsed->find("error"); error != nullptr && !error->is_null()) {
        const json::Value* code = error->find("code");
        if (code != nullptr) {
            if (is_integer_equal(*code, kDeniedCode)) return message(kDenied);
            if (method == CcuMethod::Login && is_integer_equal(*code, kLoginDeniedCode))
                return message(kDenied);
        }
        return message(kCallFailed);
    }
    auto result = reply->find("result");
    if (result == reply->end() || result->second.is_null()) return message(kMissingResult);
    return std::move(result->second);
}

asio::awaitable<Read<json::Value>> ccu_rpc_call(CcuClient& client, CcuMethod method, json::Object params) {
    const std::uint32_t id = client.next_id.fetch_add(1) + 1;
    auto reply = co_await client.http(ccu_request_body(id, method, params));
    auto body = ccu_reply_body(std::move(reply));
    if (!body) co_return fail(std::move(body).error());
    co_return ccu_reply_result(*body, id, method);
}

}  // namespace tolven::openccu
