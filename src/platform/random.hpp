#pragma once
// The system's cryptographic random-bytes source (getrandom on Linux, ProcessPrng on Windows).

#include <cstdint>
#include <span>

#include "util/result.hpp"

namespace tolven::platform {

// Fills every byte, or fails with a description of the system error; never returns a partial fill
// as success.
Status fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace tolven::platform
