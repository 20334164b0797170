#pragma once
// The checks of an OpenCCU request before anything touches the network: the selection, then the
// connection details. Texts are judged exactly as received.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/request_records.hpp"

namespace tolven::openccu {

inline constexpr std::size_t kMaxSelectedDevices = 4096;
inline constexpr std::size_t kMaxSelectedPrograms = 4096;
inline constexpr std::size_t kMaxAddressBytes = 256;
inline constexpr std::size_t kMaxUsernameBytes = 128;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Counts, key and id syntax, no repeated key or id.
bool is_valid_selection(const records::Selection& selection);

// The host-name rule, a port other than 0, a username of 1 to 128 bytes and a password of at most
// 1024 bytes, neither holding NUL.
bool is_valid_ccu_input(std::string_view host, std::uint16_t port, std::string_view username,
                        std::string_view password);

}  // namespace tolven::openccu
