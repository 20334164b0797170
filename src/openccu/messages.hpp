#pragma once
// The fixed texts an OpenCCU import ends with. Nothing from the central or the system is ever passed
// on, so no credential or central detail can reach a reply.

#include <string_view>

namespace tolven::openccu {

inline constexpr std::string_view kInvalidSelection = "Invalid OpenCCU selection.";
inline constexpr std::string_view kInvalidInput = "Enter a local CCU address, port and username.";
inline constexpr std::string_view kUnresolved = "The CCU address could not be resolved.";
inline constexpr std::string_view kNotPrivate = "The central address must resolve to a private IPv4 address.";
inline constexpr std::string_view kBadList = "The central returned an invalid or oversized catalog.";
inline constexpr std::string_view kMissingMethods =
    "This central does not expose the required OpenCCU inventory methods.";
inline constexpr std::string_view kBadSession = "The central did not return a valid login session.";
inline constexpr std::string_view kTooSlow = "The central took too long to return its inventory.";

// One call.
inline constexpr std::string_view kUnreachable = "Could not reach the central on your local network.";
inline constexpr std::string_view kRedirected =
    "The central redirected the request. Enter its HTTP WebUI address and port.";
inline constexpr std::string_view kRejected = "The central rejected the connection.";
inline constexpr std::string_view kUnfinished = "The central did not finish responding.";
inline constexpr std::string_view kOversized = "The central returned an oversized response.";
inline constexpr std::string_view kInvalidReply = "Invalid CCU response.";
inline constexpr std::string_view kDenied = "The central denied access. Check the username and password.";
inline constexpr std::string_view kCallFailed = "The central could not read the requested inventory.";
inline constexpr std::string_view kMissingResult = "Missing CCU response.";

// The inventory.
inline constexpr std::string_view kTooManyInterfaces = "The central returned too many interfaces.";
inline constexpr std::string_view kTooManyDevices = "The central returned too many devices.";
inline constexpr std::string_view kBadChannelAddress = "Invalid CCU channel address.";
inline constexpr std::string_view kBadDescription = "Invalid CCU description.";
inline constexpr std::string_view kTooLarge = "The selection is too large. Select fewer devices.";
inline constexpr std::string_view kChanged =
    "The catalog changed on the central. Discover devices again before saving.";

// What the catalog handler answers when the import task itself did not end normally.
inline constexpr std::string_view kImportBroke = "Could not read the OpenCCU catalog.";

}  // namespace tolven::openccu
