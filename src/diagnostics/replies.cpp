// The reply forms of the diagnostics routes.

#include "diagnostics/diagnostics.hpp"
#include "json/writer.hpp"

namespace tolven::diagnostics {
namespace {

// {"<key>": text} as compact JSON.
std::string one_member_object(std::string_view key, std::string_view value) {
    std::string body;
    // Braces, colon and four quotes take 7 bytes, so 8 leaves one spare: "build" with "AB12"
    // reserves 17 and writes 16. Escaped characters can still make the string grow.
    body.reserve(value.size() + key.size() + 8);
    body += '{';
    json::write_string(body, key);
    body += ':';
    json::write_string(body, value);
    body += '}';
    return body;
}

}  // namespace

http::Response diagnostic_failure_reply(std::string_view message) {
    http::Response response = http::json_response(one_member_object("message", message));
    // Replaces the status json_response chose, so it must follow that call.
    response.status = 502;
    return response;
}

http::Response startup_success_reply(std::string_view output) {
    http::Response response = http::json_response(one_member_object("output", output));
    response.headers.add("cache-control", std::string(kNoStore));
    return response;
}

http::Response firmware_reply(std::string_view build) { return http::json_response(one_member_object("build", build)); }

// Takes the bytes by value so that a caller can move a large archive through to the body without
// copying it.
http::Response bug_report_reply(std::string bytes) {
    http::Response response;
    response.status = 200;
    response.headers.add("content-type", "application/zip");
    // The name goes between the quotes unescaped, so kReportFileName must not contain a quote or
    // backslash.
    response.headers.add("content-disposition", "attachment; filename=\"" + std::string(kReportFileName) + "\"");
    response.headers.add("cache-control", std::string(kNoStore));
    response.body = std::move(bytes);
    return response;
}

}  // namespace tolven::diagnostics
