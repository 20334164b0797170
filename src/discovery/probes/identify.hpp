#pragma once
// Recognising a device of one kind by the body of its identification reply.

#include <optional>
#include <string>
#include <string_view>

namespace tolven::discovery {

// The device's name when the body identifies a device of that kind; nothing otherwise.
std::optional<std::string> identify_probe_response(std::string_view kind, std::string_view body);

}  // namespace tolven::discovery
