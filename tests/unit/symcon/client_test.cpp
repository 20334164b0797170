/*
 * Pins down how the JSON-RPC client builds requests, judges replies and keeps its limits, from the
 * pure text helpers up to whole calls. The helper tests feed literal strings and replies straight
 * in, while the call tests take a client from a FakeServer and drive each coroutine to its end
 * with run. The server records what was sent, so a test can show that a call was answered from the
 * cache or refused before sending. Request ids count up from 1 within one client, and a scripted
 * reply has to carry the id of the request it answers.
 */
#include "symcon/client.hpp"

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "symcon/messages.hpp"
#include "symcon/symcon.hpp"

namespace tolven::symcon {
namespace {

using namespace testing;
using HttpResult = Result<http::HttpReply, http::HttpError>;

HttpResult reply(unsigned status, std::string body = "") { return http::HttpReply{status, {}, std::move(body)}; }
// The status travels with the failure kind because the judgement looks at both: BodyTooLarge with
// status 200 gives kTooLarge, the same kind with 401 gives kDenied.
HttpResult error(http::HttpErrorKind kind, unsigned status = 0) {
    return Failure<http::HttpError>{http::HttpError{kind, status, "detail"}};
}

// The whole text is compared, so a blank or a change in member order fails. Byte order puts id
// before jsonrpc, method and params.
TEST(SymconRequestBody, IsCompactWithMembersInByteOrder) {
    EXPECT_EQ(symcon_request_body(1, "IPS_GetKernelVersion", {}),
              R"({"id":1,"jsonrpc":"2.0","method":"IPS_GetKernelVersion","params":[]})");
    // This id is the largest unsigned 64-bit value, which a detour through a signed type would
    // turn into -1. The quotes inside the profile name must come out escaped, while the tilde
    // stays as it is.
    EXPECT_EQ(symcon_request_body(18446744073709551615u, "IPS_GetVariableProfile", {json::Value("~Temp \"x\"")}),
              R"({"id":18446744073709551615,"jsonrpc":"2.0","method":"IPS_GetVariableProfile","params":["~Temp \"x\""]})");
    EXPECT_EQ(symcon_request_body(7, "IPS_GetObject", {id_value(12345)}),
              R"({"id":7,"jsonrpc":"2.0","method":"IPS_GetObject","params":[12345]})");
}

// The status is weighed before the transport failure: 401 and 403 mean kDenied even when the body
// was too large or timed out. After that, BodyTooLarge gives kTooLarge only together with 200.
// What remains is kUnreachable, including 201 and 204, since a body is taken from an exact 200
// without an error.
TEST(SymconReplyBody, JudgesStatusSizeAndTransport) {
    using K = http::HttpErrorKind;
    struct Case {
        HttpResult reply;
        std::string_view message;  // empty: the body is taken
    };
    const std::vector<Case> cases = {
        {reply(200, "{}"), ""},
        {reply(401), kDenied},
        {reply(403), kDenied},
        {reply(204), kUnreachable},
        {reply(302), kUnreachable},
        {reply(500), kUnreachable},
        {reply(201), kUnreachable},
        {error(K::ConnectFailed), kUnreachable},
        {error(K::TimedOut), kUnreachable},
        {error(K::BadReply), kUnreachable},
        {error(K::InvalidRequest), kUnreachable},
        {error(K::TimedOut, 200), kUnreachable},
        {error(K::BadReply, 200), kUnreachable},
        {error(K::BodyTooLarge, 200), kTooLarge},
        {error(K::BodyTooLarge, 500), kUnreachable},
        {error(K::BodyTooLarge, 401), kDenied},
        {error(K::TimedOut, 403), kDenied},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The cases have no names, so the index is what tells a failing one apart.
        SCOPED_TRACE(i);
        auto got = symcon_reply_body(cases[i].reply);
        if (cases[i].message.empty()) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(*got, "{}");
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), cases[i].message);
        }
    }
}

// A reply counts when it is one complete object whose jsonrpc is the string 2.0, whose id matches
// the request, and which has a result and no error member. Member order and extra members make no
// difference. Every refusal gives the same kUnreadable.
TEST(SymconReplyResult, ChecksTheEnvelope) {
    struct Case {
        const char* body;
        const char* result;  // nullptr: could not read
    };
    // The value 21.50 must come back with its trailing zero, so the number's text has to survive
    // reading and writing. The ids 1.0 and 1e0 equal 1 in value and are still refused, because
    // plain digits are required. An error member refuses the reply by being there, even when it is
    // null beside a good result. A null result, in contrast, is a valid answer.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"result":[]})", "[]"},
        {R"({"jsonrpc":"2.0","id":1,"result":null})", "null"},
        {R"({"result":21.50,"id":1,"jsonrpc":"2.0","extra":{}})", "21.50"},
        {R"({"jsonrpc":"2.0","id":1.0,"result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":"1","result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":1e0,"result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":-1,"result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":2,"result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":1,"error":null,"result":[]})", nullptr},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", nullptr},
        {R"({"jsonrpc":"2.0","id":1})", nullptr},
        {R"({"jsonrpc":"2.00","id":1,"result":[]})", nullptr},
        {R"({"jsonrpc":2.0,"id":1,"result":[]})", nullptr},
        {R"({"id":1,"result":[]})", nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"result":[]}])", nullptr},
        {R"({"jsonrpc":"2.0","id":1,"result":[])", nullptr},
        {"", nullptr},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto got = symcon_reply_result(c.body, 1);
        // The assert ends the test on a mismatch, so the branches below read the value or the
        // error only when that side exists.
        ASSERT_EQ(got.ok(), c.result != nullptr);
        if (c.result) {
            EXPECT_EQ(json::to_string(*got), c.result);
        } else {
            EXPECT_EQ(got.error(), kUnreadable);
        }
    }
    // The top of the unsigned 64-bit range must still match its own reply, so the id cannot be
    // compared through a signed type.
    EXPECT_TRUE(symcon_reply_result(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":1})",
                                    18446744073709551615u).ok());
}

TEST(SymconReplyResult, RefusesDeepNestingWithoutCrashing) {
    std::string deep = R"({"jsonrpc":"2.0","id":1,"result":)";
    // The brackets are balanced and the envelope is correct, which leaves the depth as the sole
    // reason for refusal. A parser that recursed through 100000 levels without a limit could run
    // out of stack.
    deep += std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(symcon_reply_result(deep, 1).error(), kUnreadable);
    std::string shallow = R"({"jsonrpc":"2.0","id":1,"result":)";
    // Thirty arrays inside the envelope object make 31 levels, which must still pass, so the limit
    // does not hit replies of modest depth.
    shallow += std::string(30, '[') + std::string(30, ']') + "}";
    EXPECT_TRUE(symcon_reply_result(shallow, 1).ok());
}

// Uses one client for three calls, because both the id counter and the deadline belong to the
// client and not to a single call.
TEST(SymconRpcCall, CountsIdsAndKeepsTheDeadline) {
    FakeServer server;
    SymconClient client = server.client();
    // The result is a JSON string, so its written form includes the quotes.
    EXPECT_EQ(json::to_string(*run(symcon_rpc_call(client, "IPS_GetKernelVersion", {}))), "\"8.1\"");
    EXPECT_TRUE(run(symcon_rpc_call(client, "IPS_GetKernelVersion", {})).ok());
    // Index 1 is the second request, and it carries id 2.
    EXPECT_EQ(server.requests.at(1), R"({"id":2,"jsonrpc":"2.0","method":"IPS_GetKernelVersion","params":[]})");

    // Past the deadline nothing is sent any more.
    client.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    EXPECT_EQ(run(symcon_rpc_call(client, "IPS_GetKernelVersion", {})).error(), kTooSlow);
    // The count stays at 2, which shows that the third call was refused before the transport was
    // reached, not after an answer came back.
    EXPECT_EQ(server.requests.size(), 2u);
}

TEST(SymconRpcCall, AReplyThatEndsAfterTheDeadlineIsTooLate) {
    FakeServer server;
    SymconClient client = server.client();
    // This transport replaces the server's. It moves the deadline into the past while the request
    // is under way, so the check before sending passes and the one after the reply must catch it.
    // The reply itself is valid and has the right id 1, which leaves lateness as the only cause of
    // kTooSlow. The client is captured by reference because the call must see the changed
    // deadline.
    client.http = [&client](std::string) -> boost::asio::awaitable<HttpResult> {
        client.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
        co_return reply(200, R"({"jsonrpc":"2.0","id":1,"result":"8.1"})");
    };
    EXPECT_EQ(run(symcon_rpc_call(client, "IPS_GetKernelVersion", {})).error(), kTooSlow);
}

// A list must be an array of whole positive ids no longer than the limit. A bad shape or id gives
// kUnreadable, too many ids kTooLarge, and a repeated id kChanged.
TEST(SymconListIds, ChecksLengthIdsAndRepeats) {
    struct Case {
        json::Value result;
        std::size_t limit;
        std::string_view message;  // empty: accepted
    };
    // Holds 1 to 512, exactly the limit used below. The extra 1000 is the 513th entry and repeats
    // none of the others, so only the length can refuse that list.
    std::vector<std::int64_t> many(512);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i) + 1;
    std::vector<std::int64_t> too_many = many;
    too_many.push_back(1000);
    // Order is free, so 3, 1, 2 passes. An id written as 7.0 is accepted because its value is
    // whole, unlike the request id in the envelope, where 1.0 is refused. The id 2147483648 is one
    // above the largest signed 32-bit number.
    const std::vector<Case> cases = {
        {ids(many), 512, ""},
        {ids(too_many), 512, kTooLarge},
        {ids({3, 1, 2}), 512, ""},
        {ids({3, 1, 3}), 512, kChanged},
        {json::Array{num("7.0"), num("5")}, 512, ""},
        {json::Array{num("0")}, 512, kUnreadable},
        {json::Array{num("-5")}, 512, kUnreadable},
        {json::Array{num("2147483648")}, 512, kUnreadable},
        {json::Array{num("3.5")}, 512, kUnreadable},
        {json::Value(json::Object{}), 512, kUnreadable},
        {json::Value(), 512, kUnreadable},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        FakeServer server;
        // Each case has a new server and client, so its only request is number 1 and the scripted
        // envelope must carry id 1. The list goes through the real text form, which also tests how
        // number texts such as 7.0 are read.
        server.replies.emplace(1, FakeServer::ok(json::to_string(json::Value(json::Object{
                                      {"jsonrpc", "2.0"}, {"id", id_value(1)}, {"result", cases[i].result}}))));
        SymconClient client = server.client();
        auto got = run(symcon_list_ids(client, "IPS_GetInstanceList", cases[i].limit));
        if (cases[i].message.empty()) {
            EXPECT_TRUE(got.ok());
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), cases[i].message);
        }
    }
}

TEST(SymconGetObject, AsksEachIdOnceAndCachesOnlyObjects) {
    FakeServer server;
    server.objects[5] = object_info(1, "Lamp", 0);
    SymconClient client = server.client();
    auto first = run(symcon_get_object(client, 5));
    auto second = run(symcon_get_object(client, 5));
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(*first->find("ObjectName")->as_string(), "Lamp");
    // Two reads of object 5 cost one request, so the second was answered from the cache.
    EXPECT_EQ(server.requests.size(), 1u);

    // The cached read sent nothing, so the next request is number 2 and needs id 2. Its result is
    // an array where an object is expected: it must be refused and must not be kept.
    server.replies.emplace(2, FakeServer::ok(R"({"jsonrpc":"2.0","id":2,"result":[]})"));
    EXPECT_EQ(run(symcon_get_object(client, 6)).error(), kUnreadable);
    // Only request 2 was scripted, so the third is answered from this table. Had the bad reply
    // been cached, the new entry would never be seen.
    server.objects[6] = object_info(1, "Other", 0);
    EXPECT_TRUE(run(symcon_get_object(client, 6)).ok());
    EXPECT_EQ(server.calls(), (std::vector<std::string>{"IPS_GetObject[5]", "IPS_GetObject[6]", "IPS_GetObject[6]"}));
}

struct InputCase {
    std::string host;
    std::uint16_t port;
    std::string email;
    std::string password;
    bool ok;
};

TEST(IsValidSymconInput, ChecksEveryDetail) {
    // 308 letters plus the 12 characters of @example.com make 320, the longest email accepted. One
    // more letter makes 321 and is refused.
    const std::string email320 = std::string(308, 'a') + "@example.com";
    // The email refuses a colon and control characters such as tab, while the password allows both
    // tab and colon but not line feed, carriage return or a zero byte. The literal with U+0085 is
    // split because the following e would otherwise be read as part of the hex escape. The
    // password with a zero byte gives its length, 4 + 1 + 4 = 9, since a plain C string would end
    // at the zero.
    const std::vector<InputCase> cases = {
        {"hub.local", 3777, "user@example.com", "secret", true},
        {"192.168.1.20", 1, "u", "p", true},
        {"hub.local", 0, "user@example.com", "secret", false},
        {"hub.local.", 3777, "user@example.com", "secret", false},
        {"hub_local", 3777, "user@example.com", "secret", false},
        {"hub.local", 3777, "", "secret", false},
        {"hub.local", 3777, email320, "secret", true},
        {"hub.local", 3777, email320 + "m", "secret", false},
        {"hub.local", 3777, "user:x@example.com", "secret", false},
        {"hub.local", 3777, "user\t@example.com", "secret", false},
        {"hub.local", 3777, "user\x7F@example.com", "secret", false},
        {"hub.local", 3777, "us\xC2\x85" "er@example.com", "secret", true},  // U+0085 is allowed
        {"hub.local", 3777, " user@example.com ", "secret", true},          // never trimmed, blanks allowed
        {"hub.local", 3777, "user@example.com", "", false},
        {"hub.local", 3777, "user@example.com", std::string(1024, 'p'), true},
        {"hub.local", 3777, "user@example.com", std::string(1025, 'p'), false},
        {"hub.local", 3777, "user@example.com", "pass\nword", false},
        {"hub.local", 3777, "user@example.com", "pass\rword", false},
        {"hub.local", 3777, "user@example.com", std::string("pass\0word", 9), false},
        {"hub.local", 3777, "user@example.com", "pass\tw:ord", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(is_valid_symcon_input(c.host, c.port, c.email, c.password), c.ok) << i;
    }
}

TEST(SymconImportTask, RefusesBadInputBeforeAnyNetworkActivity) {
    // Port 0 is the only bad value here, and it is enough to end the task with kInvalidInput.
    auto got = run(symcon_import_task("hub.local", 0, "user@example.com", "secret"));
    EXPECT_EQ(got.error(), kInvalidInput);
    // A public literal needs no look-up and is refused before any connection.
    EXPECT_EQ(run(symcon_import_task("8.8.8.8", 3777, "user@example.com", "secret")).error(), kNotPrivate);
    EXPECT_EQ(run(symcon_import_task("172.32.0.1", 3777, "user@example.com", "secret")).error(), kNotPrivate);
}

}  // namespace
}  // namespace tolven::symcon
