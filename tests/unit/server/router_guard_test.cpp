// The route table mechanism and the request guard, driven through the router with routes of the test's
// own, so the rules are pinned independently of the real handlers.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/router.hpp"
#include "server/guard.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;
using namespace tolven;

namespace {

// One request as a test writes it. The header pairs are added in the given order and nothing is
// filled in, so a case without a host pair sends no Host at all.
struct Sent {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Sends one request through the router and returns its reply. Target and path get the same text,
// so no case here carries a query. The coroutine runs on an event loop local to the call, so
// requests in one test share only the router and what its handlers captured.
http::Response run(const http::Router& router, const Sent& sent, bool* handler_ran = nullptr) {
    http::Request request;
    request.method = sent.method;
    request.target = sent.path;
    request.path = sent.path;
    for (const auto& [k, v] : sent.headers) request.headers.add(k, v);
    // The body reader yields an empty text for any size limit, so a POST route can be driven
    // without a body.
    http::Exchange exchange(std::move(request), [](std::size_t) -> asio::awaitable<Result<std::string, http::BodyError>> {
        co_return std::string();
    });
    asio::io_context io;
    auto future = asio::co_spawn(io, router.dispatch(exchange), asio::use_future);
    // run() returns once the loop has no work left, which means dispatch has finished. Calling
    // get() before it would block forever, because nothing else drives this loop. An exception
    // thrown inside dispatch comes out of get() and fails the test.
    io.run();
    (void)handler_ran;
    return future.get();
}

server::OriginPolicy test_policy() {
    return server::build_origin_policy(std::nullopt, std::optional<std::string_view>("abcdefghijklmnopabcdefghijklmnop"));
}

// Builds a router with one GET route, two POST routes and the guard as middleware. The flag may be
// null. Otherwise the handlers write through the pointer, so the flag has to outlive every request
// sent through the router.
std::shared_ptr<http::Router> test_router(bool* ran) {
    auto router = std::make_shared<http::Router>();
    auto ok = [ran](http::Exchange&) -> asio::awaitable<http::Response> {
        if (ran) *ran = true;
        co_return http::json_response("{\"ok\":true}");
    };
    router->add("/health", "GET", ok);
    router->add("/discover", "POST", ok);
    router->add("/devices/{id}/connect", "POST", ok);
    // The middleware shares ownership of the policy, so the policy stays alive after this function
    // returns.
    auto policy = std::make_shared<server::OriginPolicy>(test_policy());
    router->set_middleware([policy](http::Exchange& e, const http::Handler& next) -> asio::awaitable<http::Response> {
        co_return co_await server::request_guard(*policy, e, next);
    });
    return router;
}

// The one Host value the guard accepts in these tests, and a built-in web origin. A case that
// leaves out kOrigin is a request from a client that sends no Origin.
const std::pair<std::string, std::string> kHost{"host", "127.0.0.1:38950"};
const std::pair<std::string, std::string> kOrigin{"origin", "http://127.0.0.1:8081"};

// Turns a missing header into a visible text, so one comparison covers both presence and value. A
// header that is present but empty still gives "" and stays distinct from "<absent>".
std::string header(const http::Response& r, const char* name) {
    const std::string* v = r.headers.first(name);
    return v ? *v : std::string("<absent>");
}

}  // namespace

// The host and the origin sent here would each earn a 403 from the guard, so a 404 proves the
// guard was not consulted. The paths show that matching is exact: a trailing slash, another letter
// case or an empty {id} segment finds no route.
TEST(Router, UnknownPathsGetPlain404WithoutGuard) {
    auto router = test_router(nullptr);
    for (const char* path : {"/nothing", "/health/", "/Health", "/devices//connect", "/devices/x/connect/"}) {
        auto r = run(*router, {"GET", path, {{"host", "evil"}, {"origin", "http://evil"}}});
        EXPECT_EQ(r.status, 404u) << path;
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.headers.contains("access-control-allow-origin"));
    }
}

// On a known path the guard judges first, and only a request it accepts gets the 405. PUT
// /discover with host localhost:38950 therefore ends as 403. The Allow header is expected on both
// replies: a GET route also lists HEAD and OPTIONS, a POST route only OPTIONS.
TEST(Router, MethodMismatchPassesGuardThenGets405WithAllow) {
    auto router = test_router(nullptr);
    struct Case { std::string method, path; std::vector<std::pair<std::string, std::string>> headers; unsigned status; std::string allow; bool cors; };
    const Case cases[] = {
        {"DELETE", "/health", {kHost}, 405, "GET,HEAD,OPTIONS", false},
        {"POST", "/health", {kHost, kOrigin}, 405, "GET,HEAD,OPTIONS", true},
        {"PUT", "/discover", {{"host", "localhost:38950"}}, 403, "POST,OPTIONS", false},
        {"GET", "/devices/x/connect", {kHost, kOrigin}, 405, "POST,OPTIONS", true},
        {"HEAD", "/discover", {kHost}, 405, "POST,OPTIONS", false},
        {"GET", "/discover", {kHost, {"origin", "http://evil.example"}}, 403, "POST,OPTIONS", false},
    };
    for (const auto& c : cases) {
        auto r = run(*router, {c.method, c.path, c.headers});
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(header(r, "allow"), c.allow) << c.method << " " << c.path;
        EXPECT_EQ(r.headers.contains("access-control-allow-origin"), c.cors) << c.method << " " << c.path;
    }
}

TEST(Guard, HostRule) {
    auto router = test_router(nullptr);
    struct Case { std::vector<std::pair<std::string, std::string>> headers; unsigned status; };
    const Case cases[] = {
        {{kHost}, 200},
        {{{"host", "  127.0.0.1:38950\t"}}, 200},
        {{{"host", "localhost:38950"}}, 403},
        {{{"host", "127.0.0.1"}}, 403},
        {{{"host", ""}}, 403},
        {{}, 403},
        {{{"host", "127.0.0.1:38950\x01"}}, 403},  // invisible counts as empty
        {{{"host", "127.0.0.1:389500"}}, 403},
    };
    for (const auto& c : cases) {
        auto r = run(*router, {"GET", "/health", c.headers});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) { EXPECT_EQ(r.body, "Forbidden bridge host"); }
    }
}

TEST(Guard, OriginOnOrdinaryRequests) {
    auto router = test_router(nullptr);
    struct Case { std::string origin; unsigned status; std::string body; std::string echoed; };
    const Case cases[] = {
        {"http://127.0.0.1:8081", 200, "{\"ok\":true}", "http://127.0.0.1:8081"},
        {"  http://localhost:8081/ ", 200, "{\"ok\":true}", "http://localhost:8081"},
        {"HTTP://LOCALHOST:8081", 403, "Forbidden bridge origin", "<absent>"},
        {"*", 403, "Wildcard bridge origin rejected", "<absent>"},
        {"///", 403, "Wildcard bridge origin rejected", "<absent>"},
        {"   ", 403, "Missing bridge origin", "<absent>"},
        {"http://caf\xC3\xA9.example", 200, "{\"ok\":true}", "<absent>"},  // invisible: no origin at all
    };
    for (const auto& c : cases) {
        auto r = run(*router, {"GET", "/health", {kHost, {"origin", c.origin}}});
        EXPECT_EQ(r.status, c.status) << c.origin;
        EXPECT_EQ(r.body, c.body) << c.origin;
        EXPECT_EQ(header(r, "access-control-allow-origin"), c.echoed) << c.origin;
        if (c.status == 403) { EXPECT_EQ(header(r, "content-type"), "text/plain; charset=utf-8"); }
    }
}

// Compares the full list of names, so an added, lost or reordered header fails the test. The
// handler's content-type comes first and the guard's headers follow it.
TEST(Guard, CorsHeaderSetOnAcceptedOrigin) {
    auto router = test_router(nullptr);
    auto r = run(*router, {"GET", "/health", {kHost, kOrigin}});
    ASSERT_EQ(r.status, 200u);
    std::vector<std::string> names;
    for (const auto& h : r.headers.all()) names.push_back(h.name);
    const std::vector<std::string> want = {"content-type", "access-control-allow-origin", "access-control-allow-methods",
                                           "access-control-allow-headers", "access-control-max-age", "vary"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(header(r, "access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(header(r, "access-control-allow-headers"), "Authorization, Content-Type");
    EXPECT_EQ(header(r, "access-control-max-age"), "600");
    EXPECT_EQ(header(r, "vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
}

// Preflights go to a path that only has a POST handler. The flag is shared by all cases and
// checked once at the end, so a handler run in any of them fails the test.
TEST(Guard, Preflights) {
    bool ran = false;
    auto router = test_router(&ran);
    using H = std::vector<std::pair<std::string, std::string>>;
    struct Case { H headers; unsigned status; std::string body; bool cors; bool pna; };
    // The rows also fix the order of the checks: host, then origin, then method and headers. With
    // a bad origin and DELETE together the message is about the origin. Method, header names and
    // the private-network value match in any letter case, and empty items in the header list are
    // skipped. A blank method is refused, whereas an absent one is fine. A refusal carries no CORS
    // headers, even when the origin itself was acceptable.
    const Case cases[] = {
        {{kHost}, 204, "", false, false},
        {{kHost, {"access-control-request-method", "DELETE"}}, 403, "Forbidden bridge CORS method", false, false},
        {{kHost, kOrigin, {"access-control-request-method", "post"},
          {"access-control-request-headers", "Content-Type, AUTHORIZATION"}}, 204, "", true, false},
        {{kHost, kOrigin, {"access-control-request-method", "post"}, {"access-control-request-private-network", "TRUE"}},
         204, "", true, true},
        {{kHost, kOrigin, {"access-control-request-headers", "content-type, x-requested-with"}}, 403,
         "Forbidden bridge CORS header", false, false},
        {{kHost, kOrigin, {"access-control-request-method", "   "}}, 403, "Forbidden bridge CORS method", false, false},
        {{kHost, kOrigin, {"access-control-request-headers", " , ,, "}}, 204, "", true, false},
        {{kHost, {"origin", "http://evil"}, {"access-control-request-method", "DELETE"}}, 403, "Forbidden bridge origin", false, false},
        {{{"host", "evil"}, {"origin", "http://evil"}}, 403, "Forbidden bridge host", false, false},
        {{kHost, kOrigin, {"access-control-request-method", "GET\x7f"}}, 204, "", true, false},  // invisible: absent
    };
    for (const auto& c : cases) {
        auto r = run(*router, {"OPTIONS", "/discover", c.headers});
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers.contains("access-control-allow-origin"), c.cors) << c.body;
        EXPECT_EQ(r.headers.contains("access-control-allow-private-network"), c.pna) << c.body;
        // Without an accepted origin the 204 is completely bare.
        if (c.status == 204 && !c.cors) { EXPECT_TRUE(r.headers.all().empty()); }
        if (c.status == 204) { EXPECT_FALSE(r.headers.contains("content-type")); }
    }
    EXPECT_FALSE(ran);
}

// Sets the captures by hand, so no route or body reader is needed. "%20" becomes a blank, while
// "%FF" decodes to a byte that is not valid UTF-8 and gives an error naming the capture. The
// decoder itself leaves malformed escapes as they are: "%zz%4" comes back unchanged.
TEST(Router, CapturesArePercentDecodedAndCheckedForUtf8) {
    http::Request request;
    http::Exchange exchange(std::move(request), nullptr);
    exchange.set_captures({{"id", "vx24-usb-A%20B"}, {"package", "com%FFx"}});
    EXPECT_EQ(*exchange.capture("id"), "vx24-usb-A B");
    auto bad = exchange.capture("package");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Invalid URL: Invalid UTF-8 in `package`");
    EXPECT_EQ(tolven::text::percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(tolven::text::percent_decode("%2F%41"), "/A");
}
