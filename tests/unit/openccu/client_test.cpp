/*
 * Follows one JSON-RPC call in the order its data travels: the request body is built, the
 * transport's outcome and status are judged, then the reply document, and at the end whole calls
 * run through a scripted central. The middle steps are plain functions, so tables can feed them
 * without a connection. Failures are compared with the message constants, because callers see just
 * the message. Where a reply is bad in two ways, the rows also fix which fault is reported.
 */
#include "openccu/client.hpp"

#include <gtest/gtest.h>

#include "openccu/fake_central.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

using testing::FakeCentral;
using testing::run;

TEST(CcuRequestBody, IsCompactWithKeysInByteOrder) {
    EXPECT_EQ(ccu_request_body(1, CcuMethod::ListMethods, {}),
              R"({"id":1,"method":"system.listMethods","params":{},"version":"1.1"})");
    // Keys are sorted inside params too: password comes out before username although it is given
    // second.
    json::Object login{{"username", "Admin"}, {"password", "p\"w"}};
    EXPECT_EQ(ccu_request_body(2, CcuMethod::Login, login),
              R"({"id":2,"method":"Session.login","params":{"password":"p\"w","username":"Admin"},"version":"1.1"})");
    // The underscore (0x5F) sorts before lower-case letters, so the session id leads the params.
    json::Object paramset{{"_session_id_", "s"}, {"paramsetKey", "VALUES"}, {"interface", "HmIP-RF"},
                          {"address", "000A:1"}};
    // The largest 32-bit id has to print as unsigned; read as signed it would come out as -1.
    EXPECT_EQ(ccu_request_body(4294967295u, CcuMethod::GetParamsetDescription, paramset),
              R"({"id":4294967295,"method":"Interface.getParamsetDescription","params":{"_session_id_":"s",)"
              R"("address":"000A:1","interface":"HmIP-RF","paramsetKey":"VALUES"},"version":"1.1"})");
}

TEST(CcuReplyBody, JudgesTransportStatusThenBody) {
    using http::HttpError;
    using http::HttpErrorKind;
    using Reply = Result<http::HttpReply, HttpError>;
    struct Case {
        const char* what;
        Reply reply;
        std::optional<std::string_view> message;  // nothing: the body passes
    };
    // Statuses 200 to 299 pass, 300 to 399 are redirects, and others such as 199 or 401 are
    // rejected. In the failure rows a status of 0 reads as unreachable whatever the kind. A known
    // status outranks the failure: an oversized 301 is still a redirect and a broken 403 is still
    // a rejection, while under 200 the kind chooses between unfinished and oversized.
    const std::vector<Case> cases = {
        {"200", http::HttpReply{200, {}, "x"}, std::nullopt},
        {"204", http::HttpReply{204, {}, ""}, std::nullopt},
        {"299", http::HttpReply{299, {}, "x"}, std::nullopt},
        {"302", http::HttpReply{302, {}, ""}, kRedirected},
        {"300", http::HttpReply{300, {}, ""}, kRedirected},
        {"399", http::HttpReply{399, {}, ""}, kRedirected},
        {"401", http::HttpReply{401, {}, ""}, kRejected},
        {"500", http::HttpReply{500, {}, ""}, kRejected},
        {"199", http::HttpReply{199, {}, ""}, kRejected},
        {"refused", fail(HttpError{HttpErrorKind::ConnectFailed, 0, "refused"}), kUnreachable},
        {"connect time-out", fail(HttpError{HttpErrorKind::TimedOut, 0, "connect"}), kUnreachable},
        {"no head", fail(HttpError{HttpErrorKind::BadReply, 0, "head"}), kUnreachable},
        {"time-out in body", fail(HttpError{HttpErrorKind::TimedOut, 200, "body"}), kUnfinished},
        {"broken body", fail(HttpError{HttpErrorKind::BadReply, 200, "body"}), kUnfinished},
        {"oversized", fail(HttpError{HttpErrorKind::BodyTooLarge, 200, "cap"}), kOversized},
        {"oversized redirect", fail(HttpError{HttpErrorKind::BodyTooLarge, 301, "cap"}), kRedirected},
        {"broken 403", fail(HttpError{HttpErrorKind::BadReply, 403, "body"}), kRejected},
    };
    for (const auto& c : cases) {
        auto got = ccu_reply_body(c.reply);
        // Stopping here on a mismatch means error() is read below just when the call did fail.
        ASSERT_EQ(got.ok(), !c.message) << c.what;
        if (c.message) {
            EXPECT_EQ(got.error(), *c.message) << c.what;
        }
    }
}

TEST(CcuReplyResult, ChecksVersionIdErrorAndResult) {
    struct Case {
        const char* body;
        // Decides the meaning of code 501, which is a denial under Login but a failed call under
        // ListInterfaces. Code 400 is a denial for ListInterfaces and Logout alike.
        CcuMethod method;
        std::string_view message;  // empty: passes
    };
    // The version must be the string 1.1 and the id a plain integer, so 1.10, a numeric 1.1, "3"
    // and 3.0 are refused. An error of null counts as no error, but false, 0 and an empty string
    // count as one, and an error wins over a result beside it. A result of false is a result; null
    // is treated like none at all. The codes 400.0 and "400" do not count as 400.
    const std::vector<Case> cases = {
        {R"({"version":"1.1","id":3,"result":[]})", CcuMethod::ListInterfaces, ""},
        {R"({"version":"1.1","id":3,"error":null,"result":[]})", CcuMethod::ListInterfaces, ""},
        {R"({"version":"1.1","id":3,"result":false})", CcuMethod::ListInterfaces, ""},
        {"", CcuMethod::ListInterfaces, kInvalidReply},
        {"not json", CcuMethod::ListInterfaces, kInvalidReply},
        {R"([{"version":"1.1","id":3,"result":[]}])", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.10","id":3,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":1.1,"id":3,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"id":3,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","id":"3","result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","id":3.0,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","id":4,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","id":-3,"result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","result":[]})", CcuMethod::ListInterfaces, kInvalidReply},
        {R"({"version":"1.1","id":3,"error":{"code":400}})", CcuMethod::ListInterfaces, kDenied},
        {R"({"version":"1.1","id":3,"error":{"code":400,"message":"x"},"result":[]})", CcuMethod::Logout, kDenied},
        {R"({"version":"1.1","id":3,"error":{"code":501}})", CcuMethod::Login, kDenied},
        {R"({"version":"1.1","id":3,"error":{"code":501}})", CcuMethod::ListInterfaces, kCallFailed},
        {R"({"version":"1.1","id":3,"error":{"code":400.0}})", CcuMethod::Login, kCallFailed},
        {R"({"version":"1.1","id":3,"error":{"code":"400"}})", CcuMethod::Login, kCallFailed},
        {R"({"version":"1.1","id":3,"error":{"message":"x"}})", CcuMethod::Login, kCallFailed},
        {R"({"version":"1.1","id":3,"error":false,"result":[]})", CcuMethod::ListInterfaces, kCallFailed},
        {R"({"version":"1.1","id":3,"error":0,"result":[]})", CcuMethod::ListInterfaces, kCallFailed},
        {R"({"version":"1.1","id":3,"error":"","result":[]})", CcuMethod::ListInterfaces, kCallFailed},
        {R"({"version":"1.1","id":3,"error":[400]})", CcuMethod::ListInterfaces, kCallFailed},
        {R"({"version":"1.1","id":3,"result":null})", CcuMethod::ListInterfaces, kMissingResult},
        {R"({"version":"1.1","id":3})", CcuMethod::ListInterfaces, kMissingResult},
    };
    for (const auto& c : cases) {
        auto got = ccu_reply_result(c.body, 3, c.method);
        ASSERT_EQ(got.ok(), c.message.empty()) << c.body;
        if (!c.message.empty()) {
            EXPECT_EQ(got.error(), c.message) << c.body;
        }
    }
    // Numbers come back with their exact text.
    auto exact = ccu_reply_result(R"({"version":"1.1","id":3,"result":{"MIN":1.50,"MAX":1e3}})", 3,
                                  CcuMethod::GetParamsetDescription);
    // MAX comes first because keys are written in byte order. A detour through double would have
    // turned 1.50 into 1.5.
    EXPECT_EQ(json::to_string(*exact), R"({"MAX":1e3,"MIN":1.50})");
}

TEST(CcuReplyResult, RefusesNestingBeyondTheCap) {
    // The brackets balance, so the text is well-formed JSON and depth is the sole ground for
    // refusing it. The message is the same as for text that does not parse.
    std::string deep = R"({"version":"1.1","id":1,"result":)";
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    deep += "}";
    auto got = ccu_reply_result(deep, 1, CcuMethod::ListMethods);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), kInvalidReply);
}

TEST(CcuRpcCall, CountsIdsFromOneAndSendsOneRequestEach) {
    FakeCentral central;
    auto client = central.client();
    // The lambda is kept in a variable because its coroutine reaches central and client through
    // the lambda's captures; a temporary would be gone by the time the coroutine runs.
    auto calls = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> kinds;
        for (int i = 0; i < 3; ++i) {
            auto got = co_await ccu_rpc_call(*client, CcuMethod::ListMethods, {});
            kinds.push_back(got.ok() ? "ok" : got.error());
        }
        co_return kinds;
    };
    EXPECT_EQ(run(calls()), (std::vector<std::string>{"ok", "ok", "ok"}));
    ASSERT_EQ(central.requests.size(), 3u);
    EXPECT_EQ(central.requests[2], R"({"id":3,"method":"system.listMethods","params":{},"version":"1.1"})");
    // The counter holds the last id given out, so it reads 3 after three calls, not 4.
    EXPECT_EQ(client->next_id.load(), 3u);
}

}  // namespace
}  // namespace tolven::openccu
