#include "records/object_writer.hpp"
#include "records/records.hpp"

namespace tolven::records {

void serialize_package_info(std::string& out, const PackageInfo& package) {
    detail::ObjectWriter o(out);
    o.text("packageName", package.packageName);
    o.text("label", package.label);
    o.nullable_text("versionName", package.versionName);
    o.nullable_text("versionCode", package.versionCode);
    o.nullable_text("sourceDir", package.sourceDir);
    o.boolean("system", package.system);
    o.boolean("updatedSystemApp", package.updatedSystemApp);
    o.boolean("sorvikCandidate", package.sorvikCandidate);
    o.boolean("actionable", package.actionable);
    serialize_package_category(o.key("category"), package.category);
    o.nullable_text("recommendedAction", package.recommendedAction);
    o.close();
}

void serialize_package_list(std::string& out, const PackageList& list) {
    detail::ObjectWriter o(out);
    o.text("deviceId", list.deviceId);
    detail::write_array(o.key("packages"), list.packages, serialize_package_info);
    o.text("updatedAt", list.updatedAt);
    o.close();
}

void serialize_package_action_result(std::string& out, const PackageActionResult& result) {
    detail::ObjectWriter o(out);
    o.text("packageName", result.packageName);
    o.text("action", result.action);
    o.boolean("ok", result.ok);
    o.text("message", result.message);
    o.nullable_text("stdout", result.stdout_text);
    o.nullable_text("stderr", result.stderr_text);
    if (result.package) {
        serialize_package_info(o.key("package"), *result.package);
    } else {
        json::write_null(o.key("package"));
    }
    o.close();
}

}  // namespace tolven::records
