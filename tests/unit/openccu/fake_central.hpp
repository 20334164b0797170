/*
 * Takes the place of the network under a real CcuClient. The client's transport coroutine records
 * the body, waits out any delay, then calls respond(), which throws, returns a scripted reply or
 * wraps what answer() finds in the tables. The number of recorded requests is the key shared by
 * delays, replies and throw_at. The transport holds a bare pointer to the fake, so the fake must
 * outlive the clients made from it and must not be moved.
 */
#pragma once
// A scripted OpenCCU central behind the client's transport: it answers the eight methods from its
// tables, records every request body, and lets a test replace, delay or break any one reply.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "openccu/client.hpp"
#include "support/run_task.hpp"

namespace tolven::openccu::testing {

inline json::Value num(std::string text) { return json::Value(json::Number{std::move(text)}); }
// Takes the value without looking for an error, so the text passed in has to be valid JSON.
inline json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// Built from kMethodNames, so the default central also offers a method that is added there later.
inline json::Value all_methods() {
    json::Array list;
    for (auto name : kMethodNames) {
        json::Object entry;
        entry.emplace("name", std::string(name));
        list.emplace_back(std::move(entry));
    }
    return list;
}

struct FakeCentral {
    json::Value methods = all_methods();
    // A JSON value and not a string, so that a test can answer the login with the wrong type.
    json::Value session = "sess-1";
    json::Value details = json::Array{};
    json::Value interfaces = json::Array{};
    json::Value programs = json::Array{};
    std::map<std::string, json::Value> devices;      // per interface
    std::map<std::string, json::Value> paramsets;    // VALUES descriptions per channel address
    std::map<std::size_t, Result<http::HttpReply, http::HttpError>> replies;  // by request number, from 1
    std::map<std::size_t, std::chrono::milliseconds> delays;                  // by request number
    // Zero matches no request, because numbering starts at 1.
    std::size_t throw_at = 0;  // this request number throws instead of answering
    std::vector<std::string> requests;

    static http::HttpReply ok(std::string body) { return http::HttpReply{200, {}, std::move(body)}; }

    json::Value answer(const std::string& method, const json::Value& params) {
        if (method == "system.listMethods") return methods;
        if (method == "Session.login") return session;
        if (method == "Session.logout") return true;
        if (method == "Device.listAllDetail") return details;
        if (method == "Interface.listInterfaces") return interfaces;
        if (method == "Program.getAll") return programs;
        if (method == "Interface.listDevices") {
            auto it = devices.find(*params.find("interface")->as_string());
            // An interface without an entry has an empty device list, not an error, so a test
            // fills in just the ones it needs.
            return it == devices.end() ? json::Value(json::Array{}) : it->second;
        }
        if (method == "Interface.getParamsetDescription") {
            auto it = paramsets.find(*params.find("address")->as_string());
            return it == paramsets.end() ? json::Value(json::Array{}) : it->second;
        }
        // An unknown method gets a null result, which the client treats as a missing one.
        return nullptr;
    }

    Result<http::HttpReply, http::HttpError> respond(std::size_t number, const std::string& body) {
        if (number == throw_at) throw std::logic_error("broken on purpose");
        // A scripted reply goes out as it stands, so it must carry the matching id itself.
        if (auto it = replies.find(number); it != replies.end()) return it->second;
        json::Value request = parse(body);
        // The id is copied from the request, since the client refuses a reply with another id.
        json::Object reply{{"id", *request.find("id")},
                           {"result", answer(*request.find("method")->as_string(), *request.find("params"))},
                           {"version", "1.1"}};
        return ok(json::to_string(json::Value(std::move(reply))));
    }

    // The method of every request, in order.
    std::vector<std::string> methods_called() const {
        std::vector<std::string> out;
        for (const auto& body : requests) out.push_back(*parse(body).find("method")->as_string());
        return out;
    }

    import_common::JsonRpcTransport transport() {
        return [this](std::string body) -> boost::asio::awaitable<Result<http::HttpReply, http::HttpError>> {
            // Recorded before the delay and before respond() can throw, so an abandoned or broken
            // call still appears in the log and uses up its number.
            requests.push_back(body);
            const std::size_t number = requests.size();
            if (auto it = delays.find(number); it != delays.end()) {
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, it->second);
                co_await timer.async_wait(boost::asio::use_awaitable);
            }
            co_return respond(number, body);
        };
    }

    // A new client counts its ids from 1 while requests keeps growing, so ids and request numbers
    // agree just for the first client of a fake.
    std::shared_ptr<CcuClient> client() {
        auto made = std::make_shared<CcuClient>();
        made->http = transport();
        return made;
    }
};

using test_support::run;

}  // namespace tolven::openccu::testing
