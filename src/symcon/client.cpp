#include "symcon/client.hpp"

#include <unordered_set>

#include "json/writer.hpp"
#include "import_common/import_common.hpp"
#include "symcon/messages.hpp"

namespace tolven::symcon {
namespace {

namespace asio = boost::asio;

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

bool is_denied(unsigned status) { return status == 401 || status == 403; }

// The members of an IPS_GetObject result that the import reads.
const char* const kObjectMembers[] = {"ObjectType", "ObjectName",       "ObjectIdent",     "ParentID",
                                      "ObjectIsHidden", "ObjectIsDisabled", "ObjectIsReadOnly"};

// A member the server left out stays out here too instead of getting a default, so a later reader
// can still tell that it was missing.
json::Value kept_members(const json::Object& object) {
    json::Object kept;
    for (const char* name : kObjectMembers) {
        auto it = object.find(name);
        if (it != object.end()) kept.emplace(it->first, it->second);
    }
    return json::Value(std::move(kept));
}

}  // namespace

std::string symcon_request_body(std::uint64_t id, const std::string& method, const json::Array& params) {
    std::string out = "{\"id\":";
    json::write_unsigned(out, id);
    out += ",\"jsonrpc\":\"2.0\",\"method\":";
    json::write_string(out, method);
    out += ",\"params\":";
    json::write_value(out, json::Value(params));
    out += '}';
    return out;
}

Read<std::string> symcon_reply_body(Result<http::HttpReply, http::HttpError> reply) {
    if (!reply) {
        const http::HttpError& error = reply.error();
        // A failure after the head keeps the status, which is judged first as the server meant it.
        if (error.status != 0) {
            if (is_denied(error.status)) return message(kDenied);
            // Size is named as the cause for a 200 alone. An oversized body under a 500 ends as
            // kUnreachable, just as a complete 500 reply does below.
            if (error.status == 200 && error.kind == http::HttpErrorKind::BodyTooLarge) return message(kTooLarge);
        }
        return message(kUnreachable);
    }
    if (is_denied(reply->status)) return message(kDenied);
    if (reply->status != 200) return message(kUnreachable);
    return std::move(reply->body);
}

Read<json::Value> symcon_reply_result(std::string_view body, std::uint64_t id) {
    auto reply = import_common::read_reply_envelope(body, kMaxReplyDepth, "jsonrpc", "2.0", id);
    if (!reply) return message(kUnreadable);
    // The presence of the member decides, not its value, so a reply with both an error and a
    // result is refused.
    if (reply->contains("error")) return message(kUnreadable);
    // A result of null counts as present and is passed on, which is why the callers check the type
    // themselves.
    auto result = reply->find("result");
    if (result == reply->end()) return message(kUnreadable);
    return std::move(result->second);
}

// method and params are taken by value so that the coroutine owns them across its awaits. client
// is a reference and must outlive the call.
asio::awaitable<Read<json::Value>> symcon_rpc_call(SymconClient& client, std::string method, json::Array params) {
    // An instant equal to the deadline still passes.
    if (std::chrono::steady_clock::now() > client.deadline) co_return message(kTooSlow);
    // With the counter starting at 0, the first call carries id 1. A failed call uses up its id as
    // well, so its reply cannot match the next call.
    const std::uint64_t id = ++client.request_id;
    auto reply = co_await client.http(symcon_request_body(id, method, params));
    auto body = symcon_reply_body(std::move(reply));
    if (!body) co_return fail(std::move(body).error());
    // The request itself may have run past the deadline, so a good reply that comes late is
    // dropped. A failed one has already returned its own message.
    if (std::chrono::steady_clock::now() > client.deadline) co_return message(kTooSlow);
    co_return symcon_reply_result(*body, id);
}

asio::awaitable<Read<std::vector<std::int64_t>>> symcon_list_ids(SymconClient& client, std::string method,
                                                                 std::size_t limit) {
    auto result = co_await symcon_rpc_call(client, std::move(method), {});
    if (!result) co_return fail(std::move(result).error());
    const json::Array* elements = result->as_array();
    if (elements == nullptr) co_return message(kUnreadable);
    // Checked before the ids are converted. With a limit of 512, 512 elements pass and 513 are
    // refused.
    if (elements->size() > limit) co_return message(kTooLarge);
    auto ids = read_object_ids(*elements);
    if (!ids) co_return fail(std::move(ids).error());
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : *ids) {
        // One repeat refuses the whole list: for 5, 9, 5 the third insert finds 5 already there.
        if (!seen.insert(id).second) co_return message(kChanged);
    }
    co_return std::move(ids).value();
}

asio::awaitable<Read<json::Value>> symcon_get_object(SymconClient& client, std::int64_t id) {
    // A hit makes no request, so it also skips the deadline checks.
    if (auto cached = client.object_cache.find(id); cached != client.object_cache.end()) {
        co_return cached->second;
    }
    json::Array params{json::Number::from_integer(id)};
    auto result = co_await symcon_rpc_call(client, "IPS_GetObject", std::move(params));
    if (!result) co_return fail(std::move(result).error());
    const json::Object* object = result->as_object();
    if (object == nullptr) co_return message(kUnreadable);
    json::Value kept = kept_members(*object);
    // Failures return before this point and are not cached, so the same id can be asked for again.
    client.object_cache.emplace(id, kept);
    co_return kept;
}

}  // namespace tolven::symcon
