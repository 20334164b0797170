#pragma once
// The fixed texts an IP-Symcon import ends with. Nothing else from the server or the system is ever
// passed on, so no credential or server detail can reach a reply.

#include <string_view>

namespace tolven::symcon {

inline constexpr std::string_view kInvalidInput = "Enter a local IP-Symcon address, port, email and password.";
inline constexpr std::string_view kUnreachable =
    "Could not reach IP-Symcon on your local network. Check the address and port.";
inline constexpr std::string_view kNotPrivate = "The IP-Symcon address must resolve to a private IPv4 address.";
inline constexpr std::string_view kTooSlow = "IP-Symcon took too long to answer.";
inline constexpr std::string_view kDenied = "IP-Symcon denied access. Check the remote-access email and password.";
inline constexpr std::string_view kTooLarge = "This IP-Symcon system is too large to import.";
inline constexpr std::string_view kUnreadable = "IP-Symcon returned a response Plenwick could not read.";
inline constexpr std::string_view kChanged = "IP-Symcon changed while it was being read. Try again.";
inline constexpr std::string_view kOldVersion = "IP-Symcon setup requires version 8 or later.";

// What the catalog handler answers when the import task itself did not end normally.
inline constexpr std::string_view kImportBroke = "Could not read the IP-Symcon catalog.";

}  // namespace tolven::symcon
