/*
 * Runs ccu_read_inventory against a FakeCentral and compares the catalog text or the error message
 * it ends with. Each test first fills some of the fake's replies and then calls the local
 * inventory helper, which folds success and failure into one string. Without a selection the
 * catalog is a summary of devices and programs; with one it carries the descriptions of the
 * selected device and its channels. The fake also records the calls it receives, so some tests
 * check how far a run got before it stopped. Several limits are tested twice, at the last accepted
 * size and one past it.
 */
#include "openccu/inventory.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "openccu/fake_central.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

using testing::FakeCentral;
using testing::parse;
using testing::run;

// An empty parent leaves PARENT out altogether, which is what makes the entry a device; with a
// parent it becomes a channel of that address.
json::Value entry(std::string address, std::string type, std::string parent = "") {
    json::Object out{{"ADDRESS", json::Value(std::move(address))}, {"TYPE", json::Value(std::move(type))}};
    if (!parent.empty()) out.emplace("PARENT", json::Value(std::move(parent)));
    return out;
}

// A device with `channels` children, appended to a device list.
void add_device(json::Array& list, const std::string& address, std::size_t channels, std::string type = "T") {
    list.push_back(entry(address, std::move(type)));
    // Adds channels + 1 entries in all: "D" with 2 channels gives D, D:0 and D:1, the last two
    // with PARENT "D".
    for (std::size_t i = 0; i < channels; ++i) list.push_back(entry(address + ":" + std::to_string(i), "C", address));
}

json::Value interfaces(std::initializer_list<const char*> names) {
    json::Array out;
    for (const char* name : names) out.emplace_back(json::Object{{"name", json::Value(name)}});
    return out;
}

// Returns the JSON text on success and the error message otherwise, so one EXPECT_EQ covers both
// outcomes. Set up the fake before the call, because the whole read happens inside it.
std::string inventory(FakeCentral& central, std::optional<records::Selection> selection = std::nullopt) {
    auto client = central.client();
    auto got = run(ccu_read_inventory(std::move(selection), *client, "s"));
    return got.ok() ? json::to_string(*got) : got.error();
}

TEST(Inventory, InterfaceNamesAreDistinctValidAndAtMost32) {
    for (std::size_t count : {32u, 33u}) {
        FakeCentral central;
        json::Array names;
        for (std::size_t i = 0; i < count; ++i) names.emplace_back(json::Object{{"name", "I" + std::to_string(i)}});
        names.emplace_back(json::Object{{"name", "I0"}});              // repeated
        names.emplace_back(json::Object{{"name", "with blank"}});      // invalid
        // None of the three extra names may count towards the limit: if they did, the round with
        // 32 names would reach 35 and end in kTooManyInterfaces.
        names.emplace_back(json::Object{{"name", std::string(65, 'L')}});
        central.interfaces = names;
        // No device is set up on I0, so address A cannot be found. The resulting kChanged shows
        // that the run got past the interface limit.
        records::Selection one{{{"I0", "A"}}, {}};
        const std::string got = inventory(central, one);
        if (count == 32) {
            EXPECT_EQ(got, kChanged);
        } else {
            EXPECT_EQ(got, kTooManyInterfaces);
            EXPECT_EQ(central.methods_called().size(), 2u);  // before the program list
        }
    }
}

// The expected order follows byte values: "B" (0x42) comes before "H" and the lower-case names, a
// prefix such as HmIP before HmIP-RF, and '-' (0x2D) before '.' (0x2E) before '_' (0x5F). The
// input is shuffled so that reading in reply order would fail.
TEST(Inventory, InterfacesAreReadInByteOrder) {
    FakeCentral central;
    central.interfaces = interfaces({"b", "HmIP-RF", "HmIP", "B", "a.x", "a-x", "a_x"});
    inventory(central);
    std::vector<std::string> order;
    for (const auto& body : central.requests) {
        const json::Value request = parse(body);
        // Calls without an interface parameter are skipped; the rest give the order in which the
        // interfaces were read.
        if (const json::Value* name = request.find("params")->find("interface")) order.push_back(*name->as_string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"B", "HmIP", "HmIP-RF", "a-x", "a.x", "a_x", "b"}));
}

TEST(Inventory, DevicesNeedOneTo32Channels) {
    FakeCentral central;
    central.interfaces = interfaces({"X"});
    json::Array list;
    add_device(list, "THIRTYTWO", 32);
    add_device(list, "THIRTYTHREE", 33);
    add_device(list, "NONE", 0);
    add_device(list, "ONE", 1);
    // CHILD has a channel of its own and would qualify by count, so its parent alone keeps it out.
    // It also counts as a second channel of ONE, which stays within the range.
    list.push_back(entry("CHILD", "T", "ONE"));  // a non-empty parent is never a device
    list.push_back(entry("CHILD:0", "C", "CHILD"));
    central.devices["X"] = list;
    // THIRTYTWO stands before ONE because devices keep the order of the reply and are not sorted
    // by address.
    EXPECT_EQ(inventory(central),
              R"({"devices":[{"address":"THIRTYTWO","interface":"X","name":"THIRTYTWO","type":"T"},)"
              R"({"address":"ONE","interface":"X","name":"ONE","type":"T"}],"programs":[]})");
    // Selecting a device that the channel limit leaves out gives the same kChanged as selecting
    // one that does not exist.
    records::Selection wide{{{"X", "THIRTYTHREE"}}, {}};
    EXPECT_EQ(inventory(central, wide), kChanged);
}

TEST(Inventory, FirstUsableEntryOfAnAddressWinsPerInterface) {
    FakeCentral central;
    central.interfaces = interfaces({"X", "Y"});
    // The first D has an object as TYPE and is passed over, so the second entry supplies "first"
    // and the third is ignored as a repeat. D:1 has no TYPE but still counts as the channel D
    // needs.
    json::Array list = *parse(R"([{"ADDRESS":"D","TYPE":{"no":"type"}},{"ADDRESS":"D","TYPE":"first"},
        {"ADDRESS":"D","TYPE":"second"},{"ADDRESS":"D:1","PARENT":"D"}])").as_array();
    central.devices["X"] = list;
    central.devices["Y"] = list;
    // D appears under both X and Y: an address is unique per interface, not across the central.
    EXPECT_EQ(inventory(central),
              R"({"devices":[{"address":"D","interface":"X","name":"D","type":"first"},)"
              R"({"address":"D","interface":"Y","name":"D","type":"first"}],"programs":[]})");
}

TEST(Inventory, AtMost4096DevicesAreWritten) {
    for (std::size_t count : {4096u, 4097u}) {
        FakeCentral central;
        central.interfaces = interfaces({"X"});
        json::Array list;
        // One channel is the least a device needs to be listed; without it no entry would count
        // towards the limit.
        for (std::size_t i = 0; i < count; ++i) add_device(list, "D" + std::to_string(i), 1);
        central.devices["X"] = list;
        const std::string got = inventory(central);
        if (count == 4096) {
            EXPECT_EQ(parse(got).find("devices")->as_array()->size(), 4096u);
        } else {
            EXPECT_EQ(got, kTooManyDevices);
        }
    }
}

TEST(Inventory, ListLimitsPerReply) {
    struct Case {
        const char* what;
        std::function<void(FakeCentral&)> setup;
        std::string_view message;
    };
    // Each setup runs after the loop has built a valid central with device D and channel D:0, and
    // spoils one reply. The 135169 and 129 rows are one past the counts that pass at the end of
    // the test.
    const std::vector<Case> cases = {
        {"4097 details", [](FakeCentral& c) { c.details = json::Array(4097, json::Value(1)); }, kBadList},
        {"details not a list", [](FakeCentral& c) { c.details = "x"; }, kBadList},
        {"4097 interfaces", [](FakeCentral& c) { c.interfaces = json::Array(4097, json::Value(1)); }, kBadList},
        {"4097 programs", [](FakeCentral& c) { c.programs = json::Array(4097, json::Value(1)); }, kBadList},
        {"135169 device entries",
         [](FakeCentral& c) {
             c.interfaces = interfaces({"X"});
             c.devices["X"] = json::Array(135169, json::Value(1));
         },
         kBadList},
        {"129 parameters",
         [](FakeCentral& c) {
             c.paramsets["D:0"] = json::Array(129, json::Value(json::Object{}));
         },
         kBadList},
        {"a parameter that is a number",
         [](FakeCentral& c) { c.paramsets["D:0"] = json::Array{json::Value(json::Object{}), json::Value(3)}; },
         kBadDescription},
        {"a channel address that is no string",
         [](FakeCentral& c) { c.devices["X"] = parse(R"([{"ADDRESS":"D","TYPE":"T"},{"ADDRESS":7,"PARENT":"D"}])"); },
         kBadChannelAddress},
    };
    for (const auto& c : cases) {
        FakeCentral central;
        central.interfaces = interfaces({"X"});
        json::Array list;
        add_device(list, "D", 1);
        central.devices["X"] = list;
        c.setup(central);
        // The selection is needed to reach the paramset rows, since parameters belong to the
        // detailed form of a device.
        EXPECT_EQ(inventory(central, records::Selection{{{"X", "D"}}, {}}), c.message) << c.what;
    }
    // 135168 entries and 128 parameters pass.
    FakeCentral central;
    central.interfaces = interfaces({"X"});
    // 135168 is 4096 * 33, room for 4096 devices with 32 channels each. The nulls fill the list up
    // to the two entries that add_device appends; they count towards its length but are otherwise
    // ignored.
    json::Array list(135168 - 2, json::Value(nullptr));
    add_device(list, "D", 1);
    central.devices["X"] = list;
    central.paramsets["D:0"] = json::Array(128, json::Value(json::Object{}));
    const std::string got = inventory(central, records::Selection{{{"X", "D"}}, {}});
    EXPECT_EQ(parse(got).find("devices")->as_array()->size(), 1u) << got.substr(0, 80);
}

TEST(Inventory, CountedDetailStopsBeforeTheNextCall) {
    FakeCentral central;
    central.interfaces = interfaces({"X"});
    json::Array list;
    add_device(list, "D", 2);
    central.devices["X"] = list;
    // The text alone is 4194304 bytes, 1024 more than the 4193280 allowed for a catalog, so the
    // first channel already exceeds the limit.
    central.paramsets["D:0"] = json::Array{json::Object{{"BIG", std::string(4194304, 'b')}}};
    EXPECT_EQ(inventory(central, records::Selection{{{"X", "D"}}, {}}), kTooLarge);
    EXPECT_EQ(central.methods_called().back(), "Interface.getParamsetDescription");
    EXPECT_EQ(central.methods_called().size(), 5u);  // the second channel is not asked for
}

// A summary catalog whose JSON text is exactly `size` bytes: 4096 devices with fields of 256 bytes,
// then programs whose names fill the rest.
void fill_to(FakeCentral& central, std::size_t size) {
    central.interfaces = interfaces({"X"});
    json::Array list;
    std::size_t total = std::string(R"({"devices":[],"programs":[]})").size();
    // The three 256-byte fields are address, name and type. The name counts because a device
    // without a detail entry is named by its address. With 50 bytes of fixed text, a device takes
    // 818 bytes.
    const std::size_t device_bytes = std::string(R"({"address":"","interface":"X","name":"","type":""})").size() + 3 * 256;
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
        std::string address = std::to_string(i);
        // Padding with a letter keeps the addresses distinct, since the digits in front still
        // differ.
        address.resize(256, 'a');
        list.push_back(entry(address, std::string(256, 't')));
        // The channel address "c" repeats under each device and still counts for each parent. It
        // adds nothing to the total, as the summary does not write channels.
        list.push_back(entry("c", "C", address));
        total += device_bytes + (i == 0 ? 0 : 1);
    }
    central.devices["X"] = list;
    json::Array programs;
    // Starting at 100000 keeps the ids at six digits, which the fixed overhead below relies on.
    for (std::size_t id = 100000; total < size; ++id) {
        const std::size_t overhead = std::string(R"({"id":"100000","name":""})").size() + (programs.empty() ? 0 : 1);
        // For 4193280 bytes the devices and frame take 3354651, leaving 838629. The first program
        // uses 25 + 256 bytes and the next 2972 use 282 each, which leaves 244: 26 of overhead and
        // a name of 218. A changed size must leave more than the overhead for the last program, or
        // the unsigned subtraction wraps or the name becomes empty and is replaced by the id.
        const std::size_t name = std::min<std::size_t>(256, size - total - overhead);
        programs.emplace_back(json::Object{{"id", std::to_string(id)}, {"name", std::string(name, 'n')}});
        total += overhead + name;
    }
    central.programs = programs;
}

TEST(Inventory, CatalogTextIsAtMost4193280Bytes) {
    for (std::size_t size : {kMaxCatalogBytes, kMaxCatalogBytes + 1}) {
        FakeCentral central;
        fill_to(central, size);
        const std::string got = inventory(central);
        if (size == kMaxCatalogBytes) {
            EXPECT_EQ(got.size(), size);
        } else {
            EXPECT_EQ(got, kTooLarge);
        }
    }
}

TEST(Inventory, NamesComeFromTheDetailList) {
    FakeCentral central;
    central.interfaces = interfaces({"X"});
    // D:0 is named twice, nested under its device and again at the top level, and the later name
    // wins. D:1 has no name and D:2 has an object instead of a text; both end up with an empty
    // name, not with their address as a device would.
    central.details = parse(R"([{"address":"D","name":"Device","channels":[{"address":"D:0","name":"First"},
        {"address":"D:1"},{"address":"D:2","name":{"x":1}}]},{"address":"D:0","name":"First again"}])");
    central.devices["X"] = parse(R"([{"ADDRESS":"D","TYPE":"T","PARAMSETS":[]},
        {"ADDRESS":"D:0","PARENT":"D","PARAMSETS":[]},{"ADDRESS":"D:1","PARENT":"D","PARAMSETS":[]},
        {"ADDRESS":"D:2","PARENT":"D","PARAMSETS":[]}])");
    EXPECT_EQ(inventory(central, records::Selection{{{"X", "D"}}, {}}),
              R"({"devices":[{"channels":[{"description":{"ADDRESS":"D:0","PARAMSETS":[],"PARENT":"D"},)"
              R"("name":"First again","valuesDescription":[]},{"description":{"ADDRESS":"D:1","PARAMSETS":[],)"
              R"("PARENT":"D"},"name":"","valuesDescription":[]},{"description":{"ADDRESS":"D:2","PARAMSETS":[],)"
              R"("PARENT":"D"},"name":"","valuesDescription":[]}],"description":{"ADDRESS":"D","PARAMSETS":[],)"
              R"("TYPE":"T"},"interface":"X","name":"Device"}],"programs":[]})");
}

}  // namespace
}  // namespace tolven::openccu
