/*
 * Reads the devices and programs of a central through an open session and builds the catalog from
 * them. ccu_read_inventory fetches names, interfaces and programs, then asks interface after
 * interface for its devices, with Run holding what these steps share. Without a selection a device
 * becomes a short entry of address, interface, name and type; with one, only the selected devices
 * are read, channel by channel, and the counts must match the selection at the end. The names have
 * to come first because the device entries look them up. A failed call or an exceeded total ends
 * the reading, while an unusable device entry is merely skipped.
 */
#include "openccu/inventory.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "openccu/checks.hpp"
#include "openccu/messages.hpp"

namespace tolven::openccu {
namespace {

namespace asio = boost::asio;

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

constexpr std::string_view kValuesParamset = "VALUES";

using NameMap = std::unordered_map<std::string, std::string>;
using Key = std::pair<std::string, std::string>;  // (interface, address)

// Shifting the first hash before combining makes the order of the two parts matter: with a plain
// XOR, ("A","B") and ("B","A") would share one hash, and a pair of equal parts would give 0.
struct KeyHash {
    std::size_t operator()(const Key& key) const {
        const std::size_t a = std::hash<std::string>{}(key.first);
        return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
using KeySet = std::unordered_set<Key, KeyHash>;

json::Object session_params(const std::string& session_id) {
    return json::Object{{std::string(kSessionIdKey), json::Value(session_id)}};
}

// Callers need to test one pointer only, since an absent member also gives null. The text belongs
// to entry and must not be used after entry is gone.
const std::string* string_member(const json::Value& entry, const std::string& key) {
    const json::Value* member = entry.find(key);
    return member == nullptr ? nullptr : member->as_string();
}

void record_name(NameMap& names, const json::Value& element) {
    const std::string* address = string_member(element, "address");
    if (address == nullptr) return;
    const json::Value* name = element.find("name");
    if (name == nullptr) return;
    // A later element replaces an earlier one: if address "A" is named "x" and then "y", the map
    // holds "y". A name that cannot be rendered leaves the earlier one in place.
    if (auto text = render_ccu_value(*name)) names.insert_or_assign(*address, std::move(*text));
}

// Devices and channels share one map, keyed by address. An entry without a channel list still
// contributes its own name.
NameMap read_names(const json::Array& details) {
    NameMap names;
    for (const json::Value& entry : details) {
        record_name(names, entry);
        const json::Value* channels = entry.find("channels");
        if (channels == nullptr || !channels->is_array()) continue;
        for (const json::Value& channel : *channels->as_array()) record_name(names, channel);
    }
    return names;
}

// The distinct valid names, in ascending byte order.
Read<std::vector<std::string>> read_interface_names(const json::Array& interfaces) {
    std::set<std::string> names;
    for (const json::Value& entry : interfaces) {
        const std::string* name = string_member(entry, "name");
        if (name != nullptr && is_valid_interface_name(*name)) names.insert(*name);
    }
    // Tested after repeats are dropped, so "A", "A", "B" counts as two interfaces.
    if (names.size() > kMaxInterfaces) return message(kTooManyInterfaces);
    return std::vector<std::string>(names.begin(), names.end());
}

// A channel's VALUES are read unless its PARAMSETS is a list that lacks "VALUES".
bool has_values_paramset(const json::Value& entry) {
    const json::Value* paramsets = entry.find("PARAMSETS");
    if (paramsets == nullptr || !paramsets->is_array()) return true;
    for (const json::Value& name : *paramsets->as_array()) {
        if (name.is_string() && *name.as_string() == kValuesParamset) return true;
    }
    return false;
}

// Devices pass their own address as the fallback, channels an empty text. A recorded name is used
// even when it is empty.
std::string name_or(const NameMap& names, const std::string& address, const std::string& fallback) {
    auto it = names.find(address);
    return it == names.end() ? fallback : it->second;
}

// The state of one inventory, filled in stages: names before any device is built, and the two
// selected sets before interface_devices runs with a selection. The client is held by reference
// and must outlive the Run.
struct Run {
    CcuClient& client;
    std::string session_id;
    std::optional<records::Selection> selection;
    NameMap names;
    KeySet selected;
    std::unordered_set<std::string> selected_interfaces;
    // The selected devices whose channels have been read. Only members of selected get in, so
    // comparing the two sizes at the end shows whether one is missing.
    KeySet found;
    json::Array devices;
    std::uint64_t size_total = 0;

    // Adds the compact JSON length of a piece to a total that runs across all interfaces. It is
    // used for the channels and descriptions of selected devices; a total of exactly
    // kMaxCountedBytes still passes.
    Status count(const json::Value& piece) {
        size_total += json::to_string(piece).size();
        if (size_total > kMaxCountedBytes) return message(kTooLarge);
        return {};
    }

    asio::awaitable<Read<json::Array>> list(CcuMethod method, json::Object params, std::size_t limit) {
        auto result = co_await ccu_rpc_call(client, method, std::move(params));
        if (!result) co_return fail(std::move(result).error());
        co_return read_ccu_array(std::move(result).value(), limit);
    }

    // Makes one call to the central, or none when PARAMSETS is a list without "VALUES";
    // valuesDescription is then an empty array. A missing address fails the whole inventory, not
    // just this channel.
    asio::awaitable<Read<json::Value>> channel(const std::string& interface_name, const json::Value& child) {
        const std::string* address = string_member(child, "ADDRESS");
        if (address == nullptr) co_return message(kBadChannelAddress);
        json::Array values;
        if (has_values_paramset(child)) {
            json::Object params = session_params(session_id);
            params.emplace("address", json::Value(*address));
            params.emplace("interface", json::Value(interface_name));
            params.emplace("paramsetKey", json::Value(std::string(kValuesParamset)));
            auto parameters = co_await list(CcuMethod::GetParamsetDescription, std::move(params), kMaxParameters);
            if (!parameters) co_return fail(std::move(parameters).error());
            auto described = read_ccu_descriptions(*parameters);
            if (!described) co_return fail(std::move(described).error());
            values = std::move(described).value();
        }
        auto description = read_ccu_description(child);
        if (!description) co_return fail(std::move(description).error());
        Read<json::Value> built(json::Object{{"description", std::move(description).value()},
                                             {"name", json::Value(name_or(names, *address, std::string()))},
                                             {"valuesDescription", json::Value(std::move(values))}});
        co_return built;
    }

    // The references and child pointers lead into the frame of interface_devices, which stays
    // suspended until this coroutine has finished.
    asio::awaitable<Status> selected_device(const std::string& interface_name, const std::string& address,
                                            const json::Value& entry, const std::vector<const json::Value*>& children) {
        json::Array channels;
        for (const json::Value* child : children) {
            auto built = co_await channel(interface_name, *child);
            if (!built) co_return fail(std::move(built).error());
            // Counting right after each channel stops an oversized selection before the next
            // channel is requested.
            if (auto counted = count(*built); !counted) co_return counted;
            channels.push_back(std::move(built).value());
        }
        found.emplace(interface_name, address);
        auto description = read_ccu_description(entry);
        if (!description) co_return fail(std::move(description).error());
        if (auto counted = count(*description); !counted) co_return counted;
        devices.emplace_back(json::Object{{"channels", json::Value(std::move(channels))},
                                          {"description", std::move(description).value()},
                                          {"interface", json::Value(interface_name)},
                                          {"name", json::Value(name_or(names, address, address))}});
        co_return Status{};
    }

    asio::awaitable<Status> interface_devices(const std::string& interface_name) {
        // An interface with no selected device is passed over before its device list is requested.
        if (selection && !selected_interfaces.contains(interface_name)) co_return Status{};
        json::Object params = session_params(session_id);
        params.emplace("interface", json::Value(interface_name));
        auto entries = co_await list(CcuMethod::ListDevices, std::move(params), kMaxInterfaceDevices);
        if (!entries) co_return fail(std::move(entries).error());

        // Children are gathered in a pass of their own because a channel may be listed before its
        // device: "A:1", "A", "A:2", with both channels naming "A" as parent, give "A" two
        // children. The pointers lead into entries, which must stay unchanged while they are in
        // use.
        std::unordered_map<std::string, std::vector<const json::Value*>> children;
        for (const json::Value& entry : *entries) {
            const std::string* parent = string_member(entry, "PARENT");
            if (parent != nullptr && !parent->empty()) children[*parent].push_back(&entry);
        }
        std::unordered_set<std::string> seen;
        for (const json::Value& entry : *entries) {
            // Only a top-level device gets past these tests: "ABC" without a parent does, "ABC:1"
            // does not because of its colon.
            const std::string* address = string_member(entry, "ADDRESS");
            if (address == nullptr || address->empty() || address->size() > kMaxAddressBytes ||
                address->find(':') != std::string::npos)
                continue;
            const json::Value* type_value = entry.find("TYPE");
            if (type_value == nullptr) continue;
            auto type = render_ccu_value(*type_value);
            // The type must be renderable with a selection too, although only the short entry
            // carries it.
            if (!type) continue;
            const std::string* parent = string_member(entry, "PARENT");
            if (parent != nullptr && !parent->empty()) continue;
            // Addresses are marked only after the tests above, so an unusable entry does not block
            // a later usable one with the same address.
            if (!seen.insert(*address).second) continue;
            auto kids = children.find(*address);
            // With a selection, a device left out here never reaches found, so the import ends
            // with kChanged.
            if (kids == children.end() || kids->second.empty() || kids->second.size() > kMaxChannels) continue;

            if (!selection) {
                devices.emplace_back(json::Object{{"address", json::Value(*address)},
                                                  {"interface", json::Value(interface_name)},
                                                  {"name", json::Value(name_or(names, *address, *address))},
                                                  {"type", json::Value(std::move(*type))}});
            } else {
                if (!selected.contains(Key{interface_name, *address})) continue;
                auto done = co_await selected_device(interface_name, *address, entry, kids->second);
                if (!done) co_return done;
            }
            // The limit covers the devices of all interfaces together. It is tested after adding,
            // so exactly kMaxDevices pass.
            if (devices.size() > kMaxDevices) co_return message(kTooManyDevices);
        }
        co_return Status{};
    }
};

}  // namespace

asio::awaitable<Read<json::Value>> ccu_read_inventory(std::optional<records::Selection> selection,
                                                      CcuClient& client, std::string session_id) {
    // The session id and the selection now live in run; the parameters have been moved from and
    // must not be read below.
    Run run{client, std::move(session_id), std::move(selection), {}, {}, {}, {}, {}, 0};

    auto details = co_await run.list(CcuMethod::ListAllDetail, session_params(run.session_id), kMaxListEntries);
    if (!details) co_return fail(std::move(details).error());
    run.names = read_names(*details);
    // The names were copied into the map, so the detail list can be released before the remaining
    // calls.
    details = json::Array{};

    auto interfaces = co_await run.list(CcuMethod::ListInterfaces, session_params(run.session_id), kMaxListEntries);
    if (!interfaces) co_return fail(std::move(interfaces).error());
    auto interface_names = read_interface_names(*interfaces);
    if (!interface_names) co_return fail(std::move(interface_names).error());

    auto program_list = co_await run.list(CcuMethod::ProgramGetAll, session_params(run.session_id), kMaxListEntries);
    if (!program_list) co_return fail(std::move(program_list).error());
    std::vector<CcuProgram> programs;
    std::unordered_set<std::string> seen_ids;
    for (const json::Value& entry : *program_list) {
        if (auto program = read_ccu_program(seen_ids, entry)) programs.push_back(std::move(*program));
    }

    if (run.selection) {
        for (const records::DeviceKey& key : run.selection->devices) {
            run.selected.emplace(key.interface_, key.address);
            run.selected_interfaces.insert(key.interface_);
        }
    }
    // The names come in ascending order, so the catalog is grouped by interface in that order;
    // within one interface the devices keep the order of the reply.
    for (const std::string& name : *interface_names) {
        auto done = co_await run.interface_devices(name);
        if (!done) co_return fail(std::move(done.error()));
    }

    json::Array program_entries = build_program_entries(std::move(programs), run.selection);
    if (run.selection) {
        // If three devices were selected and one is gone, found holds 2 against 3 and the import
        // is refused as a whole instead of returning a partial catalog. The same goes for a
        // differing number of programs.
        if (run.found.size() != run.selected.size() || program_entries.size() != run.selection->programIds.size())
            co_return message(kChanged);
    }
    Read<json::Value> catalog(json::Object{{"devices", json::Value(std::move(run.devices))},
                                           {"programs", json::Value(std::move(program_entries))}});
    // Measures the finished text, which takes in the short entries and the programs that count
    // does not see.
    if (json::to_string(*catalog).size() > kMaxCatalogBytes) co_return message(kTooLarge);
    co_return catalog;
}

}  // namespace tolven::openccu
