#pragma once
// Which web pages and which browser extension the bridge answers. Built once at start-up from the
// built-in origins and two environment variables; never changed afterwards.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/api_error.hpp"
#include "util/result.hpp"

namespace tolven::server {

inline constexpr const char* kAllowedOriginsVariable = "TOLVEN_BRIDGE_ALLOWED_ORIGINS";
inline constexpr const char* kExtensionIdVariable = "TOLVEN_BRIDGE_CHROME_EXTENSION_ID";

struct OriginPolicy {
    std::set<std::string> allowed;               // normalised origins, exact byte comparison
    std::optional<std::string> extensionOrigin;  // "chrome-extension://" + the admitted id
};

// Reads both variables from the environment. Cannot fail: a bad value only admits less.
OriginPolicy build_origin_policy();

// The same from given variable values (none = unset). A value that is not valid UTF-8 counts as unset.
OriginPolicy build_origin_policy(std::optional<std::string_view> allowed_origins,
                                 std::optional<std::string_view> extension_id);

// Trims each entry, removes its trailing "/" and drops what is then empty or only "*".
std::set<std::string> normalize_allowed_origins(const std::vector<std::string>& entries);

// The normalised origin when the request's Origin is trusted; a 403 otherwise.
Result<std::string, ApiError> check_origin(const OriginPolicy& policy, std::optional<std::string_view> origin);

}  // namespace tolven::server
