/*
 * Reads device instances and their variables from a Symcon server over RPC and builds one JSON
 * catalog. symcon_import_catalog checks the kernel version, lists the ids, reads the instances,
 * then the variables, and lists the ids again to detect changes. The instance pass must come
 * first, because a variable is kept only if its parent was. Requests run one after another and the
 * first failure ends the import, so there is no partial catalog. SizeBound stops an oversized
 * import early, and materialize turns the records into JSON at the end.
 */
#include "symcon/catalog.hpp"

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "json/writer.hpp"
#include "symcon/messages.hpp"

namespace tolven::symcon {
namespace {

namespace asio = boost::asio;

constexpr std::int64_t kMaxModuleType = 6;
constexpr std::int64_t kInstanceObjectType = 1;
constexpr std::int64_t kVariableObjectType = 2;
constexpr std::int64_t kRootObjectId = 0;

// Pairs the member name in the RPC result with the name written to the catalog.
struct TimeStamp {
    const char* received;
    const char* written;
};
constexpr TimeStamp kTimeStamps[] = {{"VariableUpdated", "variableUpdated"}, {"VariableChanged", "variableChanged"}};

Failure<std::string> message(std::string_view text) { return fail(std::string(text)); }

json::Value integer(std::int64_t n) { return json::Value(json::Number::from_integer(n)); }

struct Flags {
    bool disabled = false;
    bool hidden = false;
    bool read_only = false;
};

// Dereferences without checking, so pass it only what read_object_flags returned successfully,
// never a raw RPC object.
Flags flags_of(const json::Value& flags) {
    return Flags{*flags.find("disabled")->as_bool(), *flags.find("hidden")->as_bool(),
                 *flags.find("readOnly")->as_bool()};
}

bool any_set(const Flags& flags) { return flags.disabled || flags.hidden || flags.read_only; }

// One fetched profile, shared by every variable that names it.
struct CachedProfile {
    json::Value profile;
    // The variable type the profile was read for; ProfileCache refuses it to variables of another
    // type.
    std::int64_t type = 0;
    // Length of the profile as JSON text, measured once and then charged to the size bound for
    // each variable that uses it.
    std::size_t text_bytes = 0;
};

struct VariableRecord {
    json::Object fields;  // every member but "effectiveProfile"
    // Null when the variable names no profile; the catalog entry then has no "effectiveProfile".
    std::shared_ptr<const CachedProfile> profile;
};

struct InstanceRecord {
    json::Object fields;  // every member but "selectable" and "variables"
    // The instance's own flags, without inherited ones, kept here so the variable pass need not
    // read them back from JSON.
    Flags own;
    // Set by the first operable variable; an instance without one stays in the catalog with false.
    bool selectable = false;
    std::vector<VariableRecord> variables;
};

// A present presentation is an object, or an empty array that stands for one.
Read<json::Value> read_presentation(const json::Value& variable, const std::string& name) {
    // Both accepted forms come out as an object, so [] is written as {}, while a missing member or
    // a filled array fails.
    const json::Value* member = variable.find(name);
    if (member == nullptr) return message(kUnreadable);
    if (member->is_object()) return *member;
    if (member->is_array() && member->as_array()->empty()) return json::Value(json::Object{});
    return message(kUnreadable);
}

// Order does not count: {3, 1, 2} matches {1, 2, 3}, while {1, 2} and {1, 3} differ at 3.
bool same_set(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    // Lists hold no repeated id, so equal sizes and inclusion mean equal sets.
    if (a.size() != b.size()) return false;
    std::unordered_set<std::int64_t> first(a.begin(), a.end());
    for (std::int64_t id : b) {
        if (!first.contains(id)) return false;
    }
    return true;
}

// The catalog text can only grow, so once the records alone hold more text than the catalog may have,
// the import is too large and reading on would only pile up memory.
struct SizeBound {
    std::size_t bytes = 0;
    // Adds first and compares afterwards, so a total of exactly kMaxCatalogBytes still passes.
    bool add(std::size_t more) {
        bytes += more;
        return bytes <= kMaxCatalogBytes;
    }
};

// Built outside the coroutines, whose braced lists of named members g++ 12 mishandles.
json::Object instance_fields(std::int64_t id, std::int64_t status, std::string module_id, std::string module_name,
                             std::string name, json::Value flags, std::int64_t parent_id) {
    // The module type is a constant here because read_instance has dropped every other type before
    // calling.
    return json::Object{
        {"instanceId", integer(id)},
        {"instanceStatus", integer(status)},
        {"moduleId", std::move(module_id)},
        {"moduleName", std::move(module_name)},
        {"moduleType", integer(kDeviceModuleType)},
        {"name", std::move(name)},
        {"object", std::move(flags)},
        {"parentId", integer(parent_id)},
    };
}

// Has three outcomes: a failure ends the import, an empty optional skips the instance, and a
// record keeps it. Skipping is for well-formed instances that do not belong in the catalog, by
// module type or by flags; malformed or contradictory answers are failures.
asio::awaitable<Read<std::optional<InstanceRecord>>> read_instance(SymconClient& client, std::int64_t id) {
    using Answer = Read<std::optional<InstanceRecord>>;
    json::Array params{integer(id)};
    auto instance = co_await symcon_rpc_call(client, "IPS_GetInstance", std::move(params));
    if (!instance) co_return Answer(fail(std::move(instance).error()));
    if (!instance->is_object()) co_return Answer(message(kUnreadable));
    const json::Value* module_info = instance->find("ModuleInfo");
    if (module_info == nullptr || !module_info->is_object()) co_return Answer(message(kUnreadable));
    auto module_type = read_member_int(*module_info, "ModuleType", 0, kMaxModuleType);
    if (!module_type) co_return Answer(fail(std::move(module_type).error()));
    // Decided before the object is requested, so an instance of another module type costs a single
    // call.
    if (*module_type != kDeviceModuleType) co_return std::optional<InstanceRecord>();

    auto object = co_await symcon_get_object(client, id);
    if (!object) co_return Answer(fail(std::move(object).error()));
    auto object_type = read_member_int(*object, "ObjectType", 0, kMaxObjectId);
    if (!object_type) co_return Answer(fail(std::move(object_type).error()));
    // The id came from the instance list, so another object type means the server's objects
    // changed during the import.
    if (*object_type != kInstanceObjectType) co_return Answer(message(kChanged));
    auto own_flags = read_object_flags(*object);
    if (!own_flags) co_return Answer(fail(std::move(own_flags).error()));
    auto parent_id = read_member_int(*object, "ParentID", 0, kMaxObjectId);
    if (!parent_id) co_return Answer(fail(std::move(parent_id).error()));

    const Flags own = flags_of(*own_flags);
    // Starts from the instance's own flags and collects those of each ancestor up to the root.
    Flags effective = own;
    // Seeded with the instance itself, so a parent chain that leads back to it is recognised.
    std::unordered_set<std::int64_t> visited{id};
    std::int64_t current = *parent_id;
    while (true) {
        // A repeated id means a loop, which would otherwise never reach the root. With instance 5
        // under 7 and 7 under 5, inserting 7 succeeds and inserting 5 again fails.
        if (!visited.insert(current).second) co_return Answer(message(kChanged));
        // The instance counts too and the test precedes the request, so at most kMaxVisitedObjects
        // - 1 ancestors are fetched.
        if (visited.size() > kMaxVisitedObjects) co_return Answer(message(kChanged));
        auto ancestor = co_await symcon_get_object(client, current);
        if (!ancestor) co_return Answer(fail(std::move(ancestor).error()));
        auto ancestor_flags = read_object_flags(*ancestor);
        if (!ancestor_flags) co_return Answer(fail(std::move(ancestor_flags).error()));
        const Flags inherited = flags_of(*ancestor_flags);
        effective.hidden = effective.hidden || inherited.hidden;
        effective.disabled = effective.disabled || inherited.disabled;
        effective.read_only = effective.read_only || inherited.read_only;
        // Leaves only after the root's flags are merged, so a hidden or disabled root excludes
        // every instance. The root's own ParentID is not read.
        if (current == kRootObjectId) break;
        auto next = read_member_int(*ancestor, "ParentID", 0, kMaxObjectId);
        if (!next) co_return Answer(fail(std::move(next).error()));
        current = *next;
    }
    // Read-only counts only when the instance itself is; an inherited one leaves it out.
    if (effective.hidden || effective.disabled || (effective.read_only && !own.read_only)) {
        // A plain instance below a read-only parent ends here, while one that is read-only itself
        // is kept if nothing on its path is hidden or disabled. The kept one never becomes
        // selectable, because its own flag blocks that in the variable pass.
        co_return std::optional<InstanceRecord>();
    }

    // The texts are read only after the filters, so an unreadable name on a skipped instance does
    // not fail the import.
    auto name = read_member_text(*object, "ObjectName", false);
    if (!name) co_return Answer(fail(std::move(name).error()));
    auto module_id = read_member_text(*module_info, "ModuleID", false);
    if (!module_id) co_return Answer(fail(std::move(module_id).error()));
    auto module_name = read_member_text(*module_info, "ModuleName", false);
    if (!module_name) co_return Answer(fail(std::move(module_name).error()));
    auto status = read_member_int(*instance, "InstanceStatus", 0, kMaxObjectId);
    if (!status) co_return Answer(fail(std::move(status).error()));

    InstanceRecord record;
    record.own = own;
    // own_flags is moved into the record here; own was taken from it earlier and does not depend
    // on it.
    record.fields = instance_fields(id, *status, std::move(module_id).value(), std::move(module_name).value(),
                                    std::move(name).value(), std::move(own_flags).value(), *parent_id);
    co_return std::optional<InstanceRecord>(std::move(record));
}

// Holds the profiles of one import by name, so variables that share a profile cost one request.
// Only profiles that were read successfully are stored.
class ProfileCache {
public:
    // The profile of that name for a variable of that type, fetched on first use.
    asio::awaitable<Read<std::shared_ptr<const CachedProfile>>> get(SymconClient& client, const std::string& name,
                                                                   std::int64_t variable_type) {
        using Answer = Read<std::shared_ptr<const CachedProfile>>;
        auto found = profiles_.find(name);
        if (found == profiles_.end()) {
            // Counts distinct names and is tested only on a miss, so cached profiles stay
            // available when the limit is reached.
            if (profiles_.size() >= kMaxProfiles) co_return Answer(message(kTooLarge));
            json::Array params{json::Value(name)};
            auto result = co_await symcon_rpc_call(client, "IPS_GetVariableProfile", std::move(params));
            if (!result) co_return Answer(fail(std::move(result).error()));
            auto profile = read_variable_profile(*result, name, variable_type);
            if (!profile) co_return Answer(fail(std::move(profile).error()));
            auto cached = std::make_shared<CachedProfile>();
            // Has to precede the next line, which moves the profile away.
            cached->text_bytes = json::to_string(*profile).size();
            cached->profile = std::move(profile).value();
            cached->type = variable_type;
            // emplace returns the new entry, so a miss continues on the same path as a hit.
            found = profiles_.emplace(name, std::move(cached)).first;
        }
        // A name fetched for a variable of another type is not taken for this one.
        if (found->second->type != variable_type) co_return Answer(message(kChanged));
        co_return Answer(found->second);
    }

private:
    std::unordered_map<std::string, std::shared_ptr<const CachedProfile>> profiles_;
};

// Carries, besides the record, what the caller needs to attach it to its instance and to decide
// whether that instance is selectable.
struct VariableOutcome {
    std::int64_t parent_id = 0;
    VariableRecord record;
    std::int64_t type = 0;
    bool operable = false;  // judged on the variable's side; the instance's own flags come on top
};

// The record of a variable from its IPS_GetObject and IPS_GetVariable results, its profile aside.
Read<VariableOutcome> read_variable_fields(std::int64_t id, std::int64_t parent_id, const json::Value& object,
                                           const json::Value& v) {
    if (!v.is_object()) return message(kUnreadable);
    auto type = read_member_int(v, "VariableType", 0, 3);
    if (!type) return fail(std::move(type).error());
    auto action = read_member_int(v, "VariableAction", 0, kMaxObjectId);
    if (!action) return fail(std::move(action).error());
    auto custom_action = read_member_int(v, "VariableCustomAction", 0, kMaxObjectId);
    if (!custom_action) return fail(std::move(custom_action).error());
    auto locked = read_member_bool(v, "VariableIsLocked");
    if (!locked) return fail(std::move(locked).error());
    auto own_flags = read_object_flags(object);
    if (!own_flags) return fail(std::move(own_flags).error());
    auto custom_profile = read_member_text(v, "VariableCustomProfile", true);
    if (!custom_profile) return fail(std::move(custom_profile).error());
    auto profile_name = read_member_text(v, "VariableProfile", true);
    if (!profile_name) return fail(std::move(profile_name).error());

    auto name = read_member_text(object, "ObjectName", false);
    if (!name) return fail(std::move(name).error());
    auto ident = read_member_text(object, "ObjectIdent", true);
    if (!ident) return fail(std::move(ident).error());
    const json::Value* raw_value = v.find("VariableValue");
    // A missing value is passed on as a default json::Value, which leaves the verdict for this
    // type to read_variable_value.
    auto value = read_variable_value(raw_value != nullptr ? *raw_value : json::Value(), *type);
    if (!value) return fail(std::move(value).error());

    auto presentation = read_presentation(v, "VariablePresentation");
    if (!presentation) return fail(std::move(presentation).error());
    auto custom_presentation = read_presentation(v, "VariableCustomPresentation");
    if (!custom_presentation) return fail(std::move(custom_presentation).error());

    const Flags own = flags_of(*own_flags);
    VariableOutcome outcome;
    outcome.parent_id = parent_id;
    json::Object& fields = outcome.record.fields;
    fields = json::Object{
        {"ident", std::move(ident).value()},
        {"name", std::move(name).value()},
        {"object", std::move(own_flags).value()},
        {"parentId", integer(parent_id)},
        {"value", std::move(value).value()},
        {"variableAction", integer(*action)},
        {"variableCustomAction", integer(*custom_action)},
        {"variableCustomPresentation", std::move(custom_presentation).value()},
        {"variableCustomProfile", *custom_profile},
        {"variableId", integer(id)},
        {"variableIsLocked", *locked},
        {"variablePresentation", std::move(presentation).value()},
        {"variableProfile", *profile_name},
        {"variableType", integer(*type)},
    };
    // Time stamps are optional; present ones must be plausible.
    for (const auto& [received, written] : kTimeStamps) {
        const json::Value* member = v.find(received);
        if (member == nullptr) continue;
        auto when = read_json_int(*member, 0, kMaxSafeInteger);
        // An implausible stamp fails the variable and with it the import; it is not silently left
        // out.
        if (!when) return fail(std::move(when).error());
        fields.emplace(written, integer(*when));
    }

    outcome.type = *type;
    // A custom action above 1 is enough by itself, 0 defers to VariableAction, and 1 rules
    // operation out. So custom 0 with action 12 is operable, custom 1 with action 12 is not, and
    // custom 0 with action 0 is not. Any own flag or a lock overrides all of this.
    outcome.operable = !any_set(own) && !*locked && (*custom_action > 1 || (*custom_action == 0 && *action > 0));
    return outcome;
}

// An empty optional means the parent is not a retained instance. retained is only read here; the
// caller attaches the record to its parent.
asio::awaitable<Read<std::optional<VariableOutcome>>> read_variable(SymconClient& client, std::int64_t id,
                                                                    const std::map<std::int64_t, InstanceRecord>& retained,
                                                                    ProfileCache& profiles) {
    using Answer = Read<std::optional<VariableOutcome>>;
    auto object = co_await symcon_get_object(client, id);
    if (!object) co_return Answer(fail(std::move(object).error()));
    auto object_type = read_member_int(*object, "ObjectType", 0, kMaxObjectId);
    if (!object_type) co_return Answer(fail(std::move(object_type).error()));
    if (*object_type != kVariableObjectType) co_return Answer(message(kChanged));
    auto parent_id = read_member_int(*object, "ParentID", 0, kMaxObjectId);
    if (!parent_id) co_return Answer(fail(std::move(parent_id).error()));
    // Only direct children qualify, so a variable nested deeper inside a retained instance is
    // skipped. Testing here saves the IPS_GetVariable call for the skipped ones.
    if (!retained.contains(*parent_id)) co_return std::optional<VariableOutcome>();

    json::Array params{integer(id)};

    auto variable = co_await symcon_rpc_call(client, "IPS_GetVariable", std::move(params));
    if (!variable) co_return Answer(fail(std::move(variable).error()));
    auto read = read_variable_fields(id, *parent_id, *object, *variable);
    if (!read) co_return Answer(fail(std::move(read).error()));
    VariableOutcome outcome = std::move(read).value();
    // at and as_string are used unchecked because read_variable_fields has written both members as
    // text; renaming one there breaks this.
    const std::string custom_profile = *outcome.record.fields.at("variableCustomProfile").as_string();
    const std::string profile_name = *outcome.record.fields.at("variableProfile").as_string();
    const std::int64_t type = outcome.type;

    // A custom profile name wins when it is not empty; a name of blanks counts as not empty.
    const std::string& effective = custom_profile.empty() ? profile_name : custom_profile;
    // Custom "" with profile "A" requests "A", custom "B" with profile "A" requests "B", and two
    // empty names request nothing.
    if (!effective.empty()) {
        auto profile = co_await profiles.get(client, effective, type);
        if (!profile) co_return Answer(fail(std::move(profile).error()));
        outcome.record.profile = std::move(profile).value();
    }
    co_return std::optional<VariableOutcome>(std::move(outcome));
}

// Moves the fields out of retained, so it can run only once per import. Instances come out in
// ascending id order because the map is sorted, whereas variables keep the order of the variable
// list.
json::Value materialize(std::map<std::int64_t, InstanceRecord>& retained) {
    json::Array instances;
    instances.reserve(retained.size());
    for (auto& [id, record] : retained) {
        json::Array variables;
        variables.reserve(record.variables.size());
        for (VariableRecord& variable : record.variables) {
            // Copied, not moved, since other variables may point to the same profile.
            if (variable.profile) variable.fields.emplace("effectiveProfile", variable.profile->profile);
            variables.emplace_back(std::move(variable.fields));
        }
        // Added only now, because both members are final only once every variable has been read.
        record.fields.emplace("selectable", record.selectable);
        record.fields.emplace("variables", std::move(variables));
        instances.emplace_back(std::move(record.fields));
    }
    return json::Value(json::Object{{"instances", std::move(instances)}});
}

}  // namespace

// Holds client by reference across many suspensions, so the caller must keep it alive until the
// result arrives.
asio::awaitable<Read<json::Value>> symcon_import_catalog(SymconClient& client) {
    auto version_result = co_await symcon_rpc_call(client, "IPS_GetKernelVersion", {});
    if (!version_result) co_return fail(std::move(version_result).error());
    auto version = read_json_text(*version_result, false);
    if (!version) co_return fail(std::move(version).error());
    // Comes before the listings, so a server that is too old costs one request.
    if (!check_kernel_version(*version)) co_return message(kOldVersion);

    auto instance_ids = co_await symcon_list_ids(client, "IPS_GetInstanceList", kMaxInstances);
    if (!instance_ids) co_return fail(std::move(instance_ids).error());
    auto variable_ids = co_await symcon_list_ids(client, "IPS_GetVariableList", kMaxVariables);
    if (!variable_ids) co_return fail(std::move(variable_ids).error());

    SizeBound bound;
    std::map<std::int64_t, InstanceRecord> retained;
    for (std::int64_t id : *instance_ids) {
        auto instance = co_await read_instance(client, id);
        if (!instance) co_return fail(std::move(instance).error());
        if (!instance->has_value()) continue;
        // Counts the fields without "selectable" and "variables", so the running sum stays below
        // the final text and cannot reject a catalog that would have fitted.
        if (!bound.add(json::to_string(json::Value((*instance)->fields)).size())) co_return message(kTooLarge);
        retained.emplace(id, std::move(**instance));
    }

    ProfileCache profiles;
    for (std::int64_t id : *variable_ids) {
        auto variable = co_await read_variable(client, id, retained, profiles);
        if (!variable) co_return fail(std::move(variable).error());
        if (!variable->has_value()) continue;
        VariableOutcome& outcome = **variable;
        std::size_t text_bytes = json::to_string(json::Value(outcome.record.fields)).size();
        // Charged per variable although the profile is shared: two variables with a profile of 500
        // bytes add 1000, because materialize writes it out twice.
        if (outcome.record.profile) text_bytes += outcome.record.profile->text_bytes;
        if (!bound.add(text_bytes)) co_return message(kTooLarge);
        // at finds the parent because read_variable returns a record only for a retained one, and
        // nothing is erased from the map in between.
        InstanceRecord& parent = retained.at(outcome.parent_id);
        // One operable variable is enough. Of the instance's own flags only read-only can be set
        // here, since hidden and disabled instances were not retained.
        if (outcome.operable && !any_set(parent.own)) parent.selectable = true;
        parent.variables.push_back(std::move(outcome.record));
    }

    // Objects may be created or deleted while the requests above run, which would leave a mixed
    // catalog. The comparison covers ids, not the contents read for them.
    auto instances_again = co_await symcon_list_ids(client, "IPS_GetInstanceList", kMaxInstances);
    if (!instances_again) co_return fail(std::move(instances_again).error());
    auto variables_again = co_await symcon_list_ids(client, "IPS_GetVariableList", kMaxVariables);
    if (!variables_again) co_return fail(std::move(variables_again).error());
    if (!same_set(*instance_ids, *instances_again) || !same_set(*variable_ids, *variables_again)) {
        co_return message(kChanged);
    }

    json::Value catalog = materialize(retained);
    // The running bound left out the wrapping and the late members, so the finished text is
    // measured as well. The kernel version is added afterwards and does not count.
    if (json::to_string(catalog).size() > kMaxCatalogBytes) co_return message(kTooLarge);
    co_return json::Value(json::Object{{"catalog", std::move(catalog)}, {"kernelVersion", std::move(version).value()}});
}

}  // namespace tolven::symcon
