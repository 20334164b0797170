#include "openccu/client.hpp"

#include "json/writer.hpp"
#include "openccu/messages.hpp"
#include "import_common/import_common.hpp"

namespace tolven::openccu {
namespace {

namespace asio = boost::asio;

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

constexpr unsigned kDeniedCode = 400;
constexpr unsigned kLoginDeniedCode = 501;

bool is_success(unsigned status) { return status >= 200 && status <= 299; }
bool is_redirect(unsigned status) { return status >= 300 && status <= 399; }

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
        // Past this line the head was a 2xx, so the failure lies in the body: too large, or not
        // received whole.
        if (!is_success(error.status)) return message(kRejected);
        if (error.kind == http::HttpErrorKind::BodyTooLarge) return message(kOversized);
        return message(kUnfinished);
    }
    if (is_redirect(reply->status)) return message(kRedirected);
    if (!is_success(reply->status)) return message(kRejected);
    return std::move(reply->body);
}

Read<json::Value> ccu_reply_result(std::string_view body, std::uint32_t id, CcuMethod method) {
    auto reply = import_common::read_reply_envelope(body, kMaxReplyDepth, "version", kRpcVersion, id);
    if (!reply) return message(kInvalidReply);

    // A null error counts as none, so a reply with "error":null goes on to its result.
    if (auto error = reply->find("error"); error != reply->end() && !error->second.is_null()) {
        const json::Value* code = error->second.find("code");
        if (code != nullptr) {
            if (import_common::is_integer_equal(*code, kDeniedCode)) return message(kDenied);
            // Code 501 means denied for Login alone; the same code in answer to Logout ends as
            // kCallFailed.
            if (method == CcuMethod::Login && import_common::is_integer_equal(*code, kLoginDeniedCode))
                return message(kDenied);
        }
        return message(kCallFailed);
    }
    auto result = reply->find("result");
    if (result == reply->end() || result->second.is_null()) return message(kMissingResult);
    return std::move(result->second);
}

asio::awaitable<Read<json::Value>> ccu_rpc_call(CcuClient& client, CcuMethod method, json::Object params) {
    // fetch_add returns the old value, so a new client's first call has id 1 and its second id 2.
    // The reply is checked against this same id.
    const std::uint32_t id = client.next_id.fetch_add(1) + 1;
    auto reply = co_await client.http(ccu_request_body(id, method, params));
    auto body = ccu_reply_body(std::move(reply));
    if (!body) co_return fail(std::move(body).error());
    co_return ccu_reply_result(*body, id, method);
}

}  // namespace tolven::openccu
