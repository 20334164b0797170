#include "server/origin_policy.hpp"

#include <algorithm>
#include <cstdlib>

#include "server/origin_defaults.hpp"
#include "util/text.hpp"

namespace tolven::server {
namespace {

constexpr std::uint16_t kForbidden = 403;
constexpr std::string_view kMissingOrigin = "Missing bridge origin";
constexpr std::string_view kWildcardOrigin = "Wildcard bridge origin rejected";
constexpr std::string_view kForbiddenOrigin = "Forbidden bridge origin";

constexpr std::size_t kExtensionIdLength = 32;

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool only_stars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; });
}

std::optional<std::string_view> valid_unicode(std::optional<std::string_view> value) {
    if (value && !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> extension_origin(std::string_view configured_id) {
    const std::string id = text::to_ascii_lower(text::trim(configured_id));
    if (id.size() != kExtensionIdLength) return std::nullopt;
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; })) return std::nullopt;
    return std::string(kExtensionOriginPrefix) + id;
}

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::set<std::string> normalize_allowed_origins(const std::vector<std::string>& entries) {
    std::set<std::string> allowed;
    for (const std::string& entry : entries) {
        const std::string_view origin = strip_trailing_slashes(text::trim(entry));
        if (origin.empty() || only_stars(origin)) continue;
        allowed.emplace(origin);
    }
    return allowed;
}

OriginPolicy build_origin_policy(std::optional<std::string_view> allowed_origins,
                                 std::optional<std::string_view> extension_id) {
    std::vector<std::string> entries(kBuiltInAllowedOrigins.begin(), kBuiltInAllowedOrigins.end());
    if (auto value = valid_unicode(allowed_origins)) {
        for (std::string_view piece : text::split(*value, ',')) entries.emplace_back(piece);
    }
    const std::string_view id = valid_unicode(extension_id).value_or(kBuiltInExtensionId);

    OriginPolicy policy;
    policy.allowed = normalize_allowed_origins(entries);
    policy.extensionOrigin = extension_origin(id);
    return policy;
}

OriginPolicy build_origin_policy() {
    return build_origin_policy(environment_value(kAllowedOriginsVariable), environment_value(kExtensionIdVariable));
}

Result<std::string, ApiError> check_origin(const OriginPolicy& policy, std::optional<std::string_view> origin) {
    const std::string_view trimmed = origin ? text::trim(*origin) : std::string_view();
    if (trimmed.empty()) return fail(ApiError{kForbidden, std::string(kMissingOrigin)});

    const std::string_view normalised = strip_trailing_slashes(trimmed);
    if (normalised.empty() || only_stars(normalised)) return fail(ApiError{kForbidden, std::string(kWildcardOrigin)});

    // Extension origins are judged only against the one admitted extension, never against the list.
    if (normalised.starts_with(kExtensionOriginPrefix)) {
        if (!policy.extensionOrigin || *policy.extensionOrigin != normalised)
            return fail(ApiError{kForbidden, std::string(kForbiddenOrigin)});
        return std::string(normalised);
    }
    if (policy.allowed.find(std::string(normalised)) == policy.allowed.end())
        return fail(ApiError{kForbidden, std::string(kForbiddenOrigin)});
    return std::string(normalised);
}

}  // namespace tolven::server
