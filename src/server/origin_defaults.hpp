#pragma once
// The origins the bridge trusts without any configuration.

#include <array>
#include <string_view>

namespace tolven::server {

inline constexpr std::string_view kHostedAppOrigin = "https://app.tolven.example";

// In this order: the local development servers, then the hosted configuration web app.
inline constexpr std::array<std::string_view, 5> kBuiltInAllowedOrigins = {
    "http://127.0.0.1:8081", "http://localhost:8081", "http://127.0.0.1:8082", "http://localhost:8082",
    kHostedAppOrigin,
};

// The companion browser extension admitted when no other id is configured.
inline constexpr std::string_view kBuiltInExtensionId = "akdolecgdccempockmkdlnedbboekmeh";

inline constexpr std::string_view kExtensionOriginPrefix = "chrome-extension://";

}  // namespace tolven::server
