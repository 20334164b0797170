/*
 * Stands in for the network so that client code runs unchanged against data held in memory. The
 * free functions build JSON in the shape of the server's answers, and a test puts them into the
 * tables of a FakeServer. The client it hands out sends each body to handle, which records it,
 * looks for a scripted reply under that request's number and otherwise parses the body and lets
 * answer search the tables. Request log and read counters belong to the server, so they run on
 * across all its clients.
 */
#pragma once
// A scripted IP-Symcon server behind the client's transport: it answers the methods the import uses
// from its tables, records every request body, and lets a test replace any one reply.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "support/run_task.hpp"
#include "symcon/client.hpp"

namespace tolven::symcon::testing {

// Keeps the number as text, so a test can send forms such as 7.0 or 2147483648 exactly as written.
inline json::Value num(std::string text) { return json::Value(json::Number{std::move(text)}); }
inline json::Value id_value(std::int64_t id) { return json::Value(json::Number::from_integer(id)); }

// Order and repeats are kept, so a test can send a list that names an id twice. An empty list
// becomes an empty array, not null, and so counts as a result.
inline json::Value ids(const std::vector<std::int64_t>& list) {
    json::Array out;
    for (auto id : list) out.push_back(id_value(id));
    return json::Value(std::move(out));
}

// The flags are positional and default to false: to set read_only, the two before it must be
// written out as well.
inline json::Object object_info(int type, std::string name, std::int64_t parent, bool hidden = false,
                                bool disabled = false, bool read_only = false) {
    return {{"ObjectType", id_value(type)},     {"ObjectName", std::move(name)},
            {"ObjectIdent", ""},                {"ParentID", id_value(parent)},
            {"ObjectIsHidden", hidden},         {"ObjectIsDisabled", disabled},
            {"ObjectIsReadOnly", read_only},    {"ObjectInfo", "ignored"}};
}

// Type and name of the module sit one level down in ModuleInfo, while the status is beside it.
// Only the type and the name can be varied.
inline json::Object instance_info(int module_type, std::string module_name = "Dimmer") {
    return {{"ModuleInfo", json::Object{{"ModuleID", "{AAAA-1}"}, {"ModuleName", std::move(module_name)},
                                        {"ModuleType", id_value(module_type)}}},
            {"InstanceStatus", id_value(102)}};
}

// The value is taken as ready JSON and is not checked against the type, so a test can also pair a
// type with a value that does not fit it.
inline json::Object variable_info(int type, json::Value value, std::string profile = "",
                                  std::string custom_profile = "", int action = 0, int custom_action = 0,
                                  bool locked = false) {
    return {{"VariableType", id_value(type)},
            {"VariableAction", id_value(action)},
            {"VariableCustomAction", id_value(custom_action)},
            {"VariableIsLocked", locked},
            {"VariableProfile", std::move(profile)},
            {"VariableCustomProfile", std::move(custom_profile)},
            {"VariableValue", std::move(value)},
            {"VariablePresentation", json::Array{}},
            {"VariableCustomPresentation", json::Array{}},
            {"VariableUpdated", id_value(1700000000)},
            {"VariableChanged", id_value(1700000001)}};
}

// The name given here only fills ProfileName. The server finds a profile by its key in the
// profiles map, so a test has to use the same name in both places unless it wants them to differ.
inline json::Object profile_info(std::string name, int type) {
    return {{"ProfileName", std::move(name)}, {"ProfileType", id_value(type)}, {"Associations", json::Array{}},
            {"IsReadOnly", false},            {"Digits", id_value(1)},         {"MinValue", num("0")},
            {"MaxValue", num("100.0")},       {"StepSize", num("0.5")},        {"Prefix", ""},
            {"Suffix", " %"},                 {"Icon", ""}};
}

// Clients hold a pointer to the server they came from, so it must outlive them and must not be
// moved or copied in the meantime.
struct FakeServer {
    std::string version = "8.1";
    // The lists are separate from the tables below. An id that is listed but has no entry in a
    // table gets an error when it is asked for.
    std::vector<std::int64_t> instance_list;
    std::vector<std::int64_t> variable_list;
    // When set, the second read of a list answers this instead.
    std::optional<std::vector<std::int64_t>> instance_list_again;
    std::optional<std::vector<std::int64_t>> variable_list_again;
    std::map<std::int64_t, json::Object> instances;
    std::map<std::int64_t, json::Object> objects;
    std::map<std::int64_t, json::Object> variables;
    std::map<std::string, json::Object> profiles;
    // The nth request (counted from 1) gets this raw reply instead.
    std::map<std::size_t, Result<http::HttpReply, http::HttpError>> replies;
    // A body is recorded even when its reply is scripted, so the size of this list is always the
    // number of the latest request.
    std::vector<std::string> requests;
    // Counts only the reads that reach answer. If request 2 is a list read with a scripted reply,
    // the next read of that list still counts as the first.
    int instance_list_reads = 0;
    int variable_list_reads = 0;

    static http::HttpReply ok(std::string body) { return http::HttpReply{200, {}, std::move(body)}; }

    // Returns null for anything not found, which handle turns into an error reply. The version and
    // the lists ignore the parameters, a profile is looked up by text, and the other methods by
    // number.
    json::Value answer(const std::string& method, const json::Array& params) {
        if (method == "IPS_GetKernelVersion") return version;
        if (method == "IPS_GetInstanceList") {
            // The counter is raised before it is compared: the first read sees 1 and gets the
            // normal list, the second sees 2 and gets the other one if it is set. Later reads keep
            // getting that other list.
            return ids(++instance_list_reads > 1 && instance_list_again ? *instance_list_again : instance_list);
        }
        if (method == "IPS_GetVariableList") {
            return ids(++variable_list_reads > 1 && variable_list_again ? *variable_list_again : variable_list);
        }
        if (method == "IPS_GetVariableProfile") {
            auto it = profiles.find(*params.at(0).as_string());
            return it == profiles.end() ? json::Value() : json::Value(it->second);
        }
        // From here on the first parameter must be a number, even for a method that is not known,
        // because it is read before the method name is checked again.
        const std::int64_t id = std::stoll(params.at(0).as_number()->text);
        auto from = [id](const std::map<std::int64_t, json::Object>& table) {
            auto it = table.find(id);
            return it == table.end() ? json::Value() : json::Value(it->second);
        };
        if (method == "IPS_GetInstance") return from(instances);
        if (method == "IPS_GetObject") return from(objects);
        if (method == "IPS_GetVariable") return from(variables);
        return json::Value();
    }

    Result<http::HttpReply, http::HttpError> handle(const std::string& body) {
        requests.push_back(body);
        // The body has just been added, so the size is 1 for the first request and matches the
        // keys counted from 1. A scripted reply skips the parsing and the read counters.
        if (auto it = replies.find(requests.size()); it != replies.end()) return it->second;
        auto request = json::parse_value(body, 64);
        // This reference and the id pointer below look into the parsed request, which therefore
        // has to stay alive until the reply is built.
        const json::Value& r = *request;
        const std::string method = *r.find("method")->as_string();
        const json::Array params = *r.find("params")->as_array();
        const json::Value* id = r.find("id");
        json::Value result = answer(method, params);
        // The id is copied back as it was sent, since the client refuses a reply whose id does not
        // match its request.
        json::Object reply{{"jsonrpc", "2.0"}, {"id", *id}};
        // An unknown object or profile is a server-side error, as IP-Symcon reports it.
        if (result.is_null()) {
            reply.emplace("error", json::Object{{"code", id_value(-32603)}, {"message", "not found"}});
        } else {
            reply.emplace("result", std::move(result));
        }
        return ok(json::to_string(json::Value(std::move(reply))));
    }

    // The deadline starts to run here, not at the first call, so a test that waits in between uses
    // up part of it.
    SymconClient client() {
        SymconClient c;
        c.deadline = std::chrono::steady_clock::now() + kCallDeadline;
        // The reply is ready without any waiting, so no socket is opened and requests are logged
        // in the order they are sent.
        c.http = [this](std::string body) -> boost::asio::awaitable<Result<http::HttpReply, http::HttpError>> {
            co_return handle(body);
        };
        return c;
    }

    // The "method(params)" of every request, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& body : requests) {
            auto request = json::parse_value(body, 64);
            // The parameters keep their array brackets, so asking for object 5 gives
            // IPS_GetObject[5].
            out.push_back(*request->find("method")->as_string() + json::to_string(*request->find("params")));
        }
        return out;
    }
};

using test_support::run;

}  // namespace tolven::symcon::testing
