/*
 * Runs the catalog import against a fake JSON-RPC server and checks both the JSON it produces and
 * the calls it makes to get there. `small_catalog` builds a small object tree; each test changes
 * one aspect of it, passes it to `import`, and looks at the result, the fixed error message or the
 * server's call log. The import reads the version and both id lists, then instances with their
 * ancestors, then variables with their profiles, and finally both lists again to notice changes.
 * Calls follow the order of the server's lists, while the output is ordered by id.
 */
#include "symcon/catalog.hpp"

#include <gtest/gtest.h>

#include "fake_server.hpp"
#include "symcon/messages.hpp"

namespace tolven::symcon {
namespace {

using namespace testing;

// Root 0; categories 10 (plain), 11 (hidden), 12 (read-only); device instances 100 (under 10), 101 (under
// the hidden 11), 102 (itself read-only), 103 (under the read-only 12), 105 (disabled); 104 is a
// configurator (module type 2).
FakeServer small_catalog() {
    // The returned server is an independent starting point, so a test can alter it freely.
    // Objects, instances and variables are looked up by id, and a variable belongs to the instance
    // that its object names as parent.
    FakeServer s;
    // Deliberately unsorted, as is the variable list, so that call order and output order can be
    // told apart.
    s.instance_list = {104, 102, 100, 101, 103, 105};
    s.variable_list = {200, 203, 201, 202, 204};
    s.objects[0] = object_info(0, "IP-Symcon", 0);
    s.objects[10] = object_info(0, "Living room", 0);
    s.objects[11] = object_info(0, "Hidden stuff", 0, true);
    s.objects[12] = object_info(0, "Locked", 0, false, false, true);
    s.instances[100] = instance_info(3);
    s.instances[101] = instance_info(3);
    s.instances[102] = instance_info(3, "Thermostat");
    s.instances[103] = instance_info(3);
    s.instances[104] = instance_info(2, "Configurator");
    s.instances[105] = instance_info(3);
    s.objects[100] = object_info(1, "Ceiling light", 10);
    s.objects[101] = object_info(1, "Secret lamp", 11);
    s.objects[102] = object_info(1, "Heating", 10, false, false, true);
    s.objects[103] = object_info(1, "Locked lamp", 12);
    s.objects[105] = object_info(1, "Broken lamp", 10, false, true);
    s.objects[200] = object_info(2, "Intensity", 100);
    s.objects[200]["ObjectIdent"] = "LEVEL";
    s.objects[201] = object_info(2, "Power", 100);
    s.objects[202] = object_info(2, "Setpoint", 102);
    s.objects[203] = object_info(2, "Secret", 101);
    s.objects[204] = object_info(2, "Label", 100);
    // `21.50` and the `1e2` below are given as number text, which the import must carry through
    // digit for digit rather than reformat.
    s.variables[200] = variable_info(2, num("21.50"), "~Intensity", "", 17, 0);
    s.variables[200]["VariablePresentation"] = json::Object{{"PRESENTATION", "{6B9CAEEC}"}, {"MAX", num("1e2")}};
    // Has just a custom profile, which is enough to give the variable an effective one.
    s.variables[201] = variable_info(0, true, "", "~Switch", 0, 1);
    // Shares its profile with variable 200, so the profile should be requested once for both.
    s.variables[202] = variable_info(2, num("19"), "~Intensity", "", 0, 29);
    s.variables[204] = variable_info(3, "hello", "", "", 0, 0);
    // The update time is optional: without it the output simply lacks `variableUpdated`. A time
    // that is present but negative is refused instead.
    s.variables[204].erase("VariableUpdated");
    s.profiles["~Intensity"] = profile_info("~Intensity", 2);
    s.profiles["~Switch"] = profile_info("~Switch", 0);
    // Boolean association values are turned into the numbers 0 and 1 in the catalog.
    s.profiles["~Switch"]["Associations"] =
        json::Array{json::Object{{"Value", false}, {"Name", "Off"}, {"Icon", ""}, {"Color", num("-1")}},
                    json::Object{{"Value", true}, {"Name", "On"}, {"Icon", "Power"}, {"Color", num("65280")}}};
    return s;
}

// The client is a named local so that it lives until `run` has driven the coroutine to its end.
// The server is passed by reference because the tests read its call log afterwards.
Read<json::Value> import(FakeServer& server) {
    SymconClient client = server.client();
    return run(symcon_import_catalog(client));
}

// Instances 100 and 102 remain. 104 has another module type, 101 sits below a hidden category, 103
// below a read-only one, and 105 is disabled. 102 is itself read-only, which keeps it in the
// catalog but makes it not selectable, although its variable has a custom action.
TEST(SymconImportCatalog, AssemblesTheVisibleDevices) {
    FakeServer server = small_catalog();
    auto got = import(server);
    ASSERT_TRUE(got.ok()) << got.error();
    const std::string intensity =
        R"({"associations":[],"digits":1,"icon":"","isReadOnly":false,"maxValue":100.0,"minValue":0,)"
        R"("prefix":"","profileName":"~Intensity","profileType":2,"stepSize":0.5,"suffix":" %"})";
    const std::string flags = R"({"disabled":false,"hidden":false,"readOnly":false})";
    // The comparison is on exact text, so key order and number spelling count too. Variable 204
    // has no profile, and therefore no `effectiveProfile` key at all.
    const std::string expected =
        R"({"catalog":{"instances":[)"
        R"({"instanceId":100,"instanceStatus":102,"moduleId":"{AAAA-1}","moduleName":"Dimmer","moduleType":3,)"
        R"("name":"Ceiling light","object":)" + flags + R"(,"parentId":10,"selectable":true,"variables":[)"
        R"({"effectiveProfile":)" + intensity + R"(,"ident":"LEVEL","name":"Intensity","object":)" + flags +
        R"(,"parentId":100,"value":{"type":"float","value":21.50},"variableAction":17,"variableChanged":1700000001,)"
        R"("variableCustomAction":0,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":200,)"
        R"("variableIsLocked":false,"variablePresentation":{"MAX":1e2,"PRESENTATION":"{6B9CAEEC}"},)"
        R"("variableProfile":"~Intensity","variableType":2,"variableUpdated":1700000000},)"
        R"({"effectiveProfile":{"associations":[{"color":-1,"icon":"","name":"Off","value":0},)"
        R"({"color":65280,"icon":"Power","name":"On","value":1}],"digits":1,"icon":"","isReadOnly":false,)"
        R"("maxValue":100.0,"minValue":0,"prefix":"","profileName":"~Switch","profileType":0,"stepSize":0.5,)"
        R"("suffix":" %"},"ident":"","name":"Power","object":)" + flags +
        R"(,"parentId":100,"value":{"type":"boolean","value":true},"variableAction":0,"variableChanged":1700000001,)"
        R"("variableCustomAction":1,"variableCustomPresentation":{},"variableCustomProfile":"~Switch",)"
        R"("variableId":201,"variableIsLocked":false,"variablePresentation":{},"variableProfile":"",)"
        R"("variableType":0,"variableUpdated":1700000000},)"
        R"({"ident":"","name":"Label","object":)" + flags +
        R"(,"parentId":100,"value":{"type":"string","value":"hello"},"variableAction":0,"variableChanged":1700000001,)"
        R"("variableCustomAction":0,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":204,)"
        R"("variableIsLocked":false,"variablePresentation":{},"variableProfile":"","variableType":3}]},)"
        R"({"instanceId":102,"instanceStatus":102,"moduleId":"{AAAA-1}","moduleName":"Thermostat","moduleType":3,)"
        R"("name":"Heating","object":{"disabled":false,"hidden":false,"readOnly":true},"parentId":10,)"
        R"("selectable":false,"variables":[)"
        R"({"effectiveProfile":)" + intensity + R"(,"ident":"","name":"Setpoint","object":)" + flags +
        R"(,"parentId":102,"value":{"type":"float","value":19},"variableAction":0,"variableChanged":1700000001,)"
        R"("variableCustomAction":29,"variableCustomPresentation":{},"variableCustomProfile":"","variableId":202,)"
        R"("variableIsLocked":false,"variablePresentation":{},"variableProfile":"~Intensity","variableType":2,)"
        R"("variableUpdated":1700000000}]}]},"kernelVersion":"8.1"})";
    EXPECT_EQ(json::to_string(*got), expected);

    // The log shows what is saved as well as what is read. 104 is dropped on its module type,
    // before its object is fetched. Objects 10 and 0 are fetched once and reused for later
    // instances. For 203, whose parent 101 was left out, the object is read but the variable is
    // not. The second use of `~Intensity`, by 202, makes no request.
    EXPECT_EQ(server.calls(), (std::vector<std::string>{
                                  "IPS_GetKernelVersion[]",   "IPS_GetInstanceList[]",   "IPS_GetVariableList[]",
                                  "IPS_GetInstance[104]",     "IPS_GetInstance[102]",    "IPS_GetObject[102]",
                                  "IPS_GetObject[10]",        "IPS_GetObject[0]",        "IPS_GetInstance[100]",
                                  "IPS_GetObject[100]",       "IPS_GetInstance[101]",    "IPS_GetObject[101]",
                                  "IPS_GetObject[11]",        "IPS_GetInstance[103]",    "IPS_GetObject[103]",
                                  "IPS_GetObject[12]",        "IPS_GetInstance[105]",    "IPS_GetObject[105]",
                                  "IPS_GetObject[200]",       "IPS_GetVariable[200]",
                                  R"(IPS_GetVariableProfile["~Intensity"])",
                                  "IPS_GetObject[203]",       "IPS_GetObject[201]",      "IPS_GetVariable[201]",
                                  R"(IPS_GetVariableProfile["~Switch"])",
                                  "IPS_GetObject[202]",       "IPS_GetVariable[202]",    "IPS_GetObject[204]",
                                  "IPS_GetVariable[204]",     "IPS_GetInstanceList[]",   "IPS_GetVariableList[]",
                              }));
    // Ids count up from 1 in call order.
    EXPECT_EQ(server.requests.back(), R"({"id":31,"jsonrpc":"2.0","method":"IPS_GetVariableList","params":[]})");
}

TEST(SymconImportCatalog, AnEmptyInstanceListStillReadsEveryVariable) {
    FakeServer server = small_catalog();
    server.instance_list = {};
    auto got = import(server);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(json::to_string(*got), R"({"catalog":{"instances":[]},"kernelVersion":"8.1"})");
    // Three opening calls, one object read for each of the five variables to learn its parent, and
    // the two closing list reads. No variable is fetched, as none has a parent in the catalog.
    EXPECT_EQ(server.requests.size(), 3u + 5u + 2u);
}

// One row: a label for the failure trace, a change to a fresh catalog, and the exact message that
// the import must end with.
struct Breakage {
    const char* what;
    std::function<void(FakeServer&)> apply;
    std::string_view message;
};

TEST(SymconImportCatalog, EndsWithTheFixedMessages) {
    // Keys in `replies` are request numbers that replace the normal answer: 1 is the version, 4
    // the first instance (104) and 9 the instance 100. An answer that is well formed but
    // contradicts the rest, such as a profile of another type or an ancestor cycle, ends as
    // `kChanged`; one that lacks a field or has the wrong kind of value ends as `kUnreadable`. The
    // changed variable list keeps its length, which shows that the ids are compared and not just
    // counted.
    const std::vector<Breakage> cases = {
        {"version 7.4", [](FakeServer& s) { s.version = "7.4"; }, kOldVersion},
        {"version as number", [](FakeServer& s) { s.replies.emplace(1, FakeServer::ok(R"({"jsonrpc":"2.0","id":1,"result":8.1})")); }, kUnreadable},
        {"513 instances",
         [](FakeServer& s) {
             // Cleared first, so that the list holds exactly 513 ids, one above the limit of 512.
             // The ids have no objects, so the size must be refused before they are looked up.
             s.instance_list.clear();
             for (int i = 1; i <= 513; ++i) s.instance_list.push_back(1000 + i);
         },
         kTooLarge},
        {"4097 variables",
         [](FakeServer& s) {
             // The same boundary for variables: 4097 is one above the limit of 4096.
             s.variable_list.clear();
             for (int i = 1; i <= 4097; ++i) s.variable_list.push_back(10000 + i);
         },
         kTooLarge},
        {"instance list changes", [](FakeServer& s) { s.instance_list_again = std::vector<std::int64_t>{104, 102, 100, 101, 103}; }, kChanged},
        {"variable list changes", [](FakeServer& s) { s.variable_list_again = std::vector<std::int64_t>{200, 203, 201, 202, 205}; }, kChanged},
        {"instance object is a variable", [](FakeServer& s) { s.objects[100]["ObjectType"] = id_value(2); }, kChanged},
        {"variable object is an instance", [](FakeServer& s) { s.objects[204]["ObjectType"] = id_value(1); }, kChanged},
        {"ancestor loop", [](FakeServer& s) { s.objects[10]["ParentID"] = id_value(100); }, kChanged},
        {"ancestor cycle", [](FakeServer& s) {
             // Here 10 and 13 point at each other and the instance is outside the loop, so a check
             // for meeting the starting object again would not end the walk. The row above covers
             // the loop through the instance itself.
             s.objects[10]["ParentID"] = id_value(13);
             s.objects[13] = object_info(0, "Loop", 10);
         }, kChanged},
        {"profile of another type", [](FakeServer& s) { s.variables[202]["VariableType"] = id_value(1); s.variables[202]["VariableValue"] = num("19"); }, kChanged},
        {"profile answers another name", [](FakeServer& s) { s.profiles["~Intensity"]["ProfileName"] = "~intensity"; }, kChanged},
        {"unknown profile", [](FakeServer& s) { s.profiles.erase("~Switch"); }, kUnreadable},
        {"presentation [1]", [](FakeServer& s) { s.variables[200]["VariablePresentation"] = json::Array{num("1")}; }, kUnreadable},
        {"presentation null", [](FakeServer& s) { s.variables[200]["VariableCustomPresentation"] = json::Value(); }, kUnreadable},
        {"presentation missing", [](FakeServer& s) { s.variables[200].erase("VariablePresentation"); }, kUnreadable},
        {"updated -1", [](FakeServer& s) { s.variables[200]["VariableUpdated"] = num("-1"); }, kUnreadable},
        {"no value", [](FakeServer& s) { s.variables[204].erase("VariableValue"); }, kUnreadable},
        {"blank variable name", [](FakeServer& s) { s.objects[204]["ObjectName"] = " "; }, kUnreadable},
        {"locked as number", [](FakeServer& s) { s.variables[204]["VariableIsLocked"] = num("0"); }, kUnreadable},
        {"no instance status", [](FakeServer& s) { s.instances[100].erase("InstanceStatus"); }, kUnreadable},
        {"module type 7", [](FakeServer& s) { s.instances[104]["ModuleInfo"].as_object()->at("ModuleType") = id_value(7); }, kUnreadable},
        {"ModuleInfo array", [](FakeServer& s) { s.instances[104]["ModuleInfo"] = json::Array{}; }, kUnreadable},
        {"instance result array", [](FakeServer& s) { s.replies.emplace(4, FakeServer::ok(R"({"jsonrpc":"2.0","id":4,"result":[]})")); }, kUnreadable},
        {"denied midway", [](FakeServer& s) { s.replies.emplace(9, http::HttpReply{403, {}, ""}); }, kDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, because the changes are not undone.
        FakeServer server = small_catalog();
        c.apply(server);
        auto got = import(server);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.message);
    }
}

TEST(SymconImportCatalog, StopsAtOnceOnAnOldVersionOrTooManyInstances) {
    FakeServer old = small_catalog();
    old.version = "7.4";
    EXPECT_EQ(import(old).error(), kOldVersion);
    // The version is the first call, and an old one ends the import there.
    EXPECT_EQ(old.requests.size(), 1u);

    FakeServer large = small_catalog();
    // These come on top of the six ids already listed, 519 in total. The refusal follows the
    // second request, so the variable list is not asked for.
    for (int i = 1; i <= 513; ++i) large.instance_list.push_back(1000 + i);
    EXPECT_EQ(import(large).error(), kTooLarge);
    EXPECT_EQ(large.requests.size(), 2u);
}

TEST(SymconImportCatalog, WalksAtMost127Ancestors) {
    // The root counts as an ancestor. With 127 the chain has 126 categories, 1001 to 1126,
    // followed by object 0.
    for (int ancestors : {127, 128}) {
        SCOPED_TRACE(ancestors);
        FakeServer s;
        s.instance_list = {100};
        s.instances[100] = instance_info(3);
        // 100 -> 1001 -> 1002 -> ... -> 1000 + (ancestors - 1) -> 0
        s.objects[100] = object_info(1, "Deep", 1001);
        // The last category, where `i + 1 == ancestors`, points to the root, and the others point
        // to the next id.
        for (int i = 1; i < ancestors; ++i) {
            s.objects[1000 + i] = object_info(0, "Level", i + 1 == ancestors ? 0 : 1000 + i + 1);
        }
        s.objects[0] = object_info(0, "IP-Symcon", 0);
        auto got = import(s);
        if (ancestors == 127) {
            EXPECT_TRUE(got.ok()) << got.error();
        } else {
            // A chain that is too deep gives the same message as a loop.
            EXPECT_EQ(got.error(), kChanged);
        }
    }
}

// The first two numbers are the variable's own action and its custom action; `selectable` is the
// answer expected for the instance that holds it.
struct OperableCase {
    int action, custom_action;
    bool locked, hidden_variable;
    bool selectable;
};

TEST(SymconImportCatalog, MarksInstancesWithAnOperableVariable) {
    // A custom action of 0 leaves the decision to the variable's own action, so 17/0 is operable
    // and 0/0 is not. A custom action of 1 switches operation off even where an action exists, as
    // in 5/1. Larger values, such as 2 or 29, are enough by themselves. A locked or hidden
    // variable does not count, whatever its actions are.
    const std::vector<OperableCase> cases = {
        {17, 0, false, false, true},  {5, 1, false, false, false}, {0, 29, false, false, true},
        {0, 0, false, false, false},  {17, 0, true, false, false}, {17, 0, false, true, false},
        {0, 2, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + "/" + std::to_string(c.custom_action));
        FakeServer s = small_catalog();
        // With a single variable left, the instance's `selectable` depends on that variable alone.
        s.variable_list = {204};
        s.variables[204] = variable_info(3, "x", "", "", c.action, c.custom_action, c.locked);
        s.objects[204]["ObjectIsHidden"] = c.hidden_variable;
        auto got = import(s);
        ASSERT_TRUE(got.ok()) << got.error();
        // The first entry is instance 100, the parent of 204, because the output is sorted by id.
        const auto& first = got->find("catalog")->find("instances")->as_array()->front();
        EXPECT_EQ(*first.find("selectable")->as_bool(), c.selectable);
    }
}

TEST(SymconImportCatalog, LimitsDistinctProfiles) {
    for (int names : {512, 513}) {
        SCOPED_TRACE(names);
        FakeServer s = small_catalog();
        // Also takes the fixture's two profiles out of use, so the number of distinct names is
        // exactly `names`.
        s.variable_list.clear();
        for (int i = 0; i < names; ++i) {
            const std::int64_t id = 5000 + i;
            const std::string name = "P" + std::to_string(i);
            s.variable_list.push_back(id);
            s.objects[id] = object_info(2, "V", 100);
            // Variable and profile both have type 1, because a mismatch would end the import with
            // `kChanged` instead.
            s.variables[id] = variable_info(1, num("1"), name);
            s.profiles[name] = profile_info(name, 1);
        }
        auto got = import(s);
        if (names == 512) {
            EXPECT_TRUE(got.ok());
        } else {
            // The index starts at 0, so the 513th name is `P512` on variable 5512.
            EXPECT_EQ(got.error(), kTooLarge);
            // The 513th name is refused without asking for it.
            EXPECT_EQ(s.calls().back(), "IPS_GetVariable[5512]");
        }
    }
}

TEST(SymconImportCatalog, CatalogTextOfExactlyTheLimitPasses) {
    // The `PAD` member is present even when empty, so each added `x`, which needs no escaping,
    // makes the catalog text exactly one byte longer.
    auto with_padding = [](std::size_t pad) {
        FakeServer s = small_catalog();
        s.variables[200]["VariablePresentation"] = json::Object{{"PAD", std::string(pad, 'x')}};
        return s;
    };
    FakeServer probe = with_padding(0);
    auto base = import(probe);
    ASSERT_TRUE(base.ok());
    // Just the `catalog` member is measured: the limit does not cover the wrapper with the kernel
    // version.
    const std::size_t catalog_bytes = json::to_string(*base->find("catalog")).size();
    const std::size_t pad = kMaxCatalogBytes - catalog_bytes;

    FakeServer exact = with_padding(pad);
    auto fits = import(exact);
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(json::to_string(*fits->find("catalog")).size(), kMaxCatalogBytes);

    // One byte more than the size that fits has to fail, which fixes the limit as inclusive.
    FakeServer over = with_padding(pad + 1);
    EXPECT_EQ(import(over).error(), kTooLarge);
}

TEST(SymconImportCatalog, StopsReadingOnceTheRecordsAloneAreTooLarge) {
    FakeServer s = small_catalog();
    // The padding alone is as long as the limit, so the very first variable record goes over it.
    s.variables[200]["VariablePresentation"] = json::Object{{"PAD", std::string(kMaxCatalogBytes, 'x')}};
    EXPECT_EQ(import(s).error(), kTooLarge);
    // Variable 200 is completed with its profile, and the size is checked before the next one: the
    // object of 203 is not requested. A large catalog is thus given up early, not after reading
    // the remaining variables.
    EXPECT_EQ(s.calls().back(), R"(IPS_GetVariableProfile["~Intensity"])");
}

}  // namespace
}  // namespace tolven::symcon
